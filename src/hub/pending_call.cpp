// The state of one command in flight and the wake-up of its waiter.
#include "hub/pending_call.h"

namespace quilmo::hub {

void PendingCall::Complete(std::string answer) {
  {
    std::lock_guard guard(lock_);
    if (state_ != State::kWaiting && state_ != State::kAnswered) return;
    state_ = State::kAnswered;
    answer_ = std::move(answer);
  }
  Wake();
}

void PendingCall::End(State state) {
  {
    std::lock_guard guard(lock_);
    if (state_ != State::kWaiting) return;
    state_ = state;
  }
  Wake();
}

void PendingCall::Wake() {
  // The timer belongs to the io thread: from there the waiter is woken at once, from any
  // other thread the cancel runs there after the waiter has suspended.
  asio::dispatch(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

IoAwaitable<PendingCall::State> PendingCall::Wait(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (state_ != State::kWaiting) co_return state_;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return State::kWaiting;
    wake_.expires_at(deadline);
    ErrorCode ec;
    co_await wake_.async_wait(asio::redirect_error(use_io, ec));
  }
}

std::string PendingCall::TakeAnswer() {
  std::lock_guard guard(lock_);
  return std::exchange(answer_, std::string());
}

}  // namespace quilmo::hub
