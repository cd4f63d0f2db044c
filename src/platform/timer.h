// A window-message style timer on the program's event loop: enabled or not, firing every
// interval; enabling it starts its countdown afresh.
#pragma once

#include <chrono>
#include <cstdint>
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
  // While enabled: the next firing comes after `wait` (at most the interval), and the
  // interval counts from there again.
  void FireIn(std::chrono::milliseconds wait);
  // When it fires next, while enabled.
  std::chrono::steady_clock::time_point Deadline() const { return deadline_; }

 private:
  void Arm();
  void Fired(const ErrorCode& ec);

  asio::steady_timer timer_;
  std::chrono::milliseconds interval_;
  std::function<void()> OnTimer;
  bool enabled_ = false;
  bool waiting_ = false;
  uint64_t waits_ = 0;  // counts the waits started; only the latest one fires
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quilmo::platform
