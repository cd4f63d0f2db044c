// Windows: the local time as the system keeps it.
#include "platform/clock.h"

#include <windows.h>

namespace quilmo::platform {

namespace {

// 1 January 1970 in FILETIME's 100-nanosecond steps since 1601.
constexpr int64_t kEpochTicks = 116444736000000000;

TDateTime FromSystemTime(const SYSTEMTIME& t) {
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

}  // namespace

TDateTime NowLocal() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return FromSystemTime(t);
}

int64_t NowUtcMs() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  const int64_t ticks = (int64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return (ticks - kEpochTicks) / 10000;
}

TDateTime UtcToLocal(int64_t utc_ms) {
  const int64_t ticks = utc_ms * 10000 + kEpochTicks;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // The time zone in force, with its daylight-saving rules.
  if (!::FileTimeToSystemTime(&ft, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return TDateTime{};
  }
  return FromSystemTime(local);
}

}  // namespace quilmo::platform
