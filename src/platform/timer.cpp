// The countdown timer: one pending wait at most, re-aimed when the deadline moved.
#include "platform/timer.h"

#include <algorithm>

namespace quilmo::platform {

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (enabled_) {
    deadline_ = std::chrono::steady_clock::now() + interval_;
    Arm();
  }
}

void TTimer::FireIn(std::chrono::milliseconds wait) {
  if (!enabled_) return;
  deadline_ = std::chrono::steady_clock::now() + std::min(wait, interval_);
  waiting_ = false;  // the pending wait, if any, is replaced
  Arm();
}

void TTimer::Arm() {
  if (waiting_) return;  // the pending wait checks the deadline when it fires
  waiting_ = true;
  timer_.expires_at(deadline_);  // a wait still pending ends as cancelled and is ignored
  timer_.async_wait([this, wait = ++waits_](const ErrorCode& ec) {
    if (wait == waits_) Fired(ec);
  });
}

void TTimer::Fired(const ErrorCode& ec) {
  waiting_ = false;
  if (ec == asio::error::operation_aborted || !enabled_) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    Arm();  // switched off and on again meanwhile: wait for the new deadline
    return;
  }
  deadline_ = std::chrono::steady_clock::now() + interval_;
  if (OnTimer) OnTimer();
  if (enabled_) Arm();
}

}  // namespace quilmo::platform
