// The state of one command in flight and the wake-up of its waiter.
#include "hub/agents/pending_call.h"

namespace quilmo::hub {

void PendingCall::Complete(std::string answer) {
  if (ended()) return;
  answer_ = std::move(answer);
  End(State::kAnswered);
}

void PendingCall::End(State state) {
  if (ended()) return;
  state_ = state;
  wake_.Cancel();
}

IoAwaitable<PendingCall::State> PendingCall::Wait(HubDuration limit) {
  const HubTime deadline = wake_.clock().Now() + limit;
  while (!ended()) {
    if (wake_.clock().Now() >= deadline) {
      End(State::kTimedOut);
      break;
    }
    wake_.ExpiresAt(deadline);
    co_await wake_.Wait();
  }
  co_return state_;
}

}  // namespace quilmo::hub
