// POSIX: clock_gettime and localtime_r.
#include "platform/clock.h"

#include <time.h>

namespace quilmo::platform {

namespace {

// Reads the system clock and turns UTC instants into local date and time. NowLocal and UtcToLocal
// both build a timespec and pass it to LocalOf, which applies the time zone and cuts to
// milliseconds.
TDateTime LocalOf(const timespec& ts) {
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  DateTimeParts p;
  // tm counts years from 1900 and months from 0.
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as :59
  p.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
  return EncodeDateTime(p).value_or(TDateTime{});
}

}  // namespace

TDateTime NowLocal() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return LocalOf(ts);
}

int64_t NowUtcMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

TDateTime UtcToLocal(int64_t utc_ms) {
  // Rounds down, so that the nanoseconds below are never negative: -1 ms gives second -1 and
  // 999,000,000 ns, while -1000 ms gives second -1 and 0 ns.
  const int64_t seconds = utc_ms >= 0 ? utc_ms / 1000 : -((-utc_ms + 999) / 1000);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((utc_ms - seconds * 1000) * 1'000'000);
  return LocalOf(ts);
}

}  // namespace quilmo::platform
