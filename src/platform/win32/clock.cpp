// Windows: the local time as the system keeps it.
#include "platform/clock.h"

#include <windows.h>

namespace quilmo::platform {

TDateTime NowLocal() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  DateTimeParts p;
  p.year = t.wYear;
  p.month = t.wMonth;
  p.day = t.wDay;
  p.hour = t.wHour;
  p.minute = t.wMinute;
  p.second = t.wSecond;
  p.millisecond = t.wMilliseconds;
  return EncodeDateTime(p).value_or(TDateTime{});
}

}  // namespace quilmo::platform
