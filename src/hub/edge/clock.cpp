// The steady clock and the timers over a HubClock.
#include "hub/edge/clock.h"

namespace quilmo::hub {

struct HubClock::Alarm {
  explicit Alarm(const IoExecutor& executor) : timer(executor) {}
  IoTimer timer;
  uint64_t generation = 0;  // counts the settings and cancels; a ring of an older one is void
  bool rung = false;        // the clock reached the expiry: the wait it ended has expired
};

namespace {

class SteadyClock final : public HubClock {
 public:
  HubTime Now() const override { return std::chrono::steady_clock::now(); }

 protected:
  bool Keep(const IoExecutor&, const std::weak_ptr<Alarm>&, uint64_t, HubTime) override {
    return false;
  }
};

}  // namespace

void HubClock::Ring(const IoExecutor& executor, const std::weak_ptr<Alarm>& alarm,
                    uint64_t generation) {
  asio::post(executor, [alarm, generation] {
    const auto a = alarm.lock();
    if (!a || a->generation != generation) return;
    // An expiry long past ends a wait in progress (as cancelled, which `rung` turns into an
    // expiry) and lets a later wait end at once.
    if (a->timer.expires_at(HubTime()) > 0) a->rung = true;
  });
}

HubClock& SteadyHubClock() {
  static SteadyClock clock;
  return clock;
}

HubTimer::HubTimer(const IoExecutor& executor, HubClock& clock)
    : clock_(clock), executor_(executor), alarm_(std::make_shared<HubClock::Alarm>(executor)) {}

HubTimer::~HubTimer() { Cancel(); }

void HubTimer::ExpiresAt(HubTime expiry) {
  const uint64_t generation = ++alarm_->generation;
  alarm_->rung = false;
  if (clock_.Keep(executor_, alarm_, generation, expiry)) {
    alarm_->timer.expires_at(HubTime::max());  // the clock rings it
  } else {
    alarm_->timer.expires_at(expiry);
  }
}

void HubTimer::Cancel() {
  ++alarm_->generation;
  alarm_->rung = false;
  alarm_->timer.cancel();
}

IoAwaitable<ErrorCode> HubTimer::Wait() {
  const auto alarm = alarm_;
  ErrorCode ec;
  co_await alarm->timer.async_wait(asio::redirect_error(use_io, ec));
  if (ec == asio::error::operation_aborted && alarm->rung) ec = {};
  alarm->rung = false;
  co_return ec;
}

void HubTimer::AsyncWait(std::function<void(const ErrorCode&)> handler) {
  alarm_->timer.async_wait([alarm = alarm_, handler = std::move(handler)](ErrorCode ec) {
    if (ec == asio::error::operation_aborted && alarm->rung) ec = {};
    alarm->rung = false;
    handler(ec);
  });
}

}  // namespace quilmo::hub
