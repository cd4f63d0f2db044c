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
  wake_.cancel();
}

IoAwaitable<PendingCall::State> PendingCall::Wait(std::chrono::steady_clock::time_point deadline) {
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      End(State::kTimedOut);
      break;
    }
    wake_.expires_at(deadline);
    ErrorCode ec;
    co_await wake_.async_wait(asio::redirect_error(use_io, ec));
  }
  co_return state_;
}

}  // namespace quilmo::hub
