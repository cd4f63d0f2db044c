// POSIX: clock_gettime and localtime_r.
#include "platform/clock.h"

#include <time.h>

namespace quilmo::platform {

TDateTime NowLocal() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as :59
  p.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
  return EncodeDateTime(p).value_or(TDateTime{});
}

}  // namespace quilmo::platform
