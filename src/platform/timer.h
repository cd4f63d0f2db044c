// A window-message style timer on the program's event loop: enabled or not, firing every
// interval; enabling it starts its countdown afresh.
#pragma once

#include <chrono>
#include <functional>

#include "platform/asio.h"

namespace quilmo::platform {

class TTimer {
 public:
  TTimer(asio::io_context& io, std::chrono::milliseconds interval, std::function<void()> on_timer)
      : timer_(io), interval_(interval), OnTimer(std::move(on_timer)) {}
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer() { timer_.cancel(); }

  bool Enabled() const { return enabled_; }
  // Switching on starts a new countdown; switching off stops the ticks. Setting the state it
  // already has changes nothing. Cheap: it only moves the deadline.
  void SetEnabled(bool value);

 private:
  void Arm();
  void Fired(const ErrorCode& ec);

  asio::steady_timer timer_;
  std::chrono::milliseconds interval_;
  std::function<void()> OnTimer;
  bool enabled_ = false;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quilmo::platform
