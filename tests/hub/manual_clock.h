// A hub clock that stands until the test moves it: the timers whose time has come then
// expire on the io thread, so a test of a limit of seconds waits for none of them.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "hub/edge/clock.h"

namespace quilmo::test {

class ManualClock final : public hub::HubClock {
 public:
  hub::HubTime Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Moves the clock on by `step` and rings every timer whose expiry it reaches; they expire
  // on their io thread soon after (a test waits for what they do, as it would for I/O).
  void Advance(hub::HubDuration step) {
    std::vector<Kept> due;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      const auto reached = [&](const Kept& k) { return k.expiry <= now_; };
      std::copy_if(kept_.begin(), kept_.end(), std::back_inserter(due), reached);
      std::erase_if(kept_, reached);
    }
    for (const Kept& k : due) Ring(k.executor, k.alarm, k.generation);
  }

 protected:
  bool Keep(const IoExecutor& executor, const std::weak_ptr<Alarm>& alarm, uint64_t generation,
            hub::HubTime expiry) override {
    {
      std::lock_guard lock(mutex_);
      // A timer set anew drops its older setting.
      std::erase_if(kept_, [&](const Kept& k) {
        return k.alarm.expired() || (!k.alarm.owner_before(alarm) && !alarm.owner_before(k.alarm));
      });
      if (expiry > now_) {
        kept_.push_back({executor, alarm, generation, expiry});
        return true;
      }
    }
    Ring(executor, alarm, generation);
    return true;
  }

 private:
  struct Kept {
    IoExecutor executor;
    std::weak_ptr<Alarm> alarm;
    uint64_t generation;
    hub::HubTime expiry;
  };
  mutable std::mutex mutex_;
  hub::HubTime now_ = std::chrono::steady_clock::now();
  std::vector<Kept> kept_;
};

}  // namespace quilmo::test
