// The time the hub's deadlines, pauses and intervals run on, and the timers that wait on it.
// The service runs on the system's steady clock; a test hands the servers a clock of its own
// and moves it, so that a limit of minutes passes at once and no test waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/asio.h"

namespace quilmo::hub {

using HubTime = std::chrono::steady_clock::time_point;
using HubDuration = std::chrono::steady_clock::duration;

class HubClock {
 public:
  virtual ~HubClock() = default;
  virtual HubTime Now() const = 0;

  // A timer's expiry and its wait, shared with the waits in progress (clock.cpp).
  struct Alarm;

 protected:
  friend class HubTimer;
  // A timer on `executor` was set, as its `generation`-th setting, to expire at `expiry`.
  // The steady clock leaves the wait to Asio (false). A clock of its own returns true and
  // calls Ring once its time has reached `expiry` (at once when it has already).
  virtual bool Keep(const IoExecutor& executor, const std::weak_ptr<Alarm>& alarm,
                    uint64_t generation, HubTime expiry) = 0;
  // Ends the wait of `alarm` as expired, on its io thread, unless the timer was set anew or
  // cancelled since its `generation`-th setting. Safe from any thread.
  static void Ring(const IoExecutor& executor, const std::weak_ptr<Alarm>& alarm,
                   uint64_t generation);
};

// The system's steady clock, for the service.
HubClock& SteadyHubClock();

// A timer on a HubClock, on the io thread like the rest of the hub. As with Asio's timers,
// setting the expiry anew ends a wait in progress as cancelled.
class HubTimer {
 public:
  HubTimer(const IoExecutor& executor, HubClock& clock);
  ~HubTimer();
  HubTimer(const HubTimer&) = delete;
  HubTimer& operator=(const HubTimer&) = delete;

  HubClock& clock() const { return clock_; }
  void ExpiresAt(HubTime expiry);
  void ExpiresAfter(HubDuration after) { ExpiresAt(clock_.Now() + after); }
  // Ends a wait in progress with operation_aborted.
  void Cancel();
  // Waits for the expiry: no error then, operation_aborted when cancelled or set anew.
  IoAwaitable<ErrorCode> Wait();
  // The same with a handler; the wait keeps what it needs alive, not the HubTimer.
  void AsyncWait(std::function<void(const ErrorCode&)> handler);

 private:
  HubClock& clock_;
  IoExecutor executor_;
  std::shared_ptr<HubClock::Alarm> alarm_;
};

}  // namespace quilmo::hub
