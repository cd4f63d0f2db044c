// Date-time arithmetic and its German text form.
#include "common/date_time.h"

#include <cmath>
#include <cstdio>

#include "common/text_codec.h"

namespace quilmo {
namespace {

// Days from 1 January of year 1 (day 1) to 30 December 1899.
constexpr int64_t kDateDelta = 693594;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` indexes the table and must be 1 to 12; EncodeDateTime checks it before it calls this.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Day number counted from 1 January of year 1 as day 1.
int64_t DayNumber(int year, int month, int day) {
  int64_t days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int64_t y = year - 1;
  // Adds the leap days of the `y` full years before `year`: for 2000, y = 1999 gives 499 - 19 + 4
  // = 484.
  return days + y * 365 + y / 4 - y / 100 + y / 400;
}

// The inverse of DayNumber, for day numbers from 1 on.
void SplitDayNumber(int64_t day_number, int& year, int& month, int& day) {
  // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
  int64_t d = day_number - 1;
  const int64_t y400 = d / 146097;
  d %= 146097;
  int64_t y100 = d / 36524;
  // The last day of a 400-year cycle has d = 146096, and 146096 / 36524 is 4. It still belongs to
  // the fourth century, which is one day longer than the others.
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  const int64_t y4 = d / 1461;
  d %= 1461;
  int64_t y1 = d / 365;
  // Likewise on the last day of a 4-year cycle: 1460 / 365 is 4, but the day is 31 December of the
  // fourth year.
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  month = 1;
  while (d >= DaysInMonth(year, month)) {
    d -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(d + 1);
}

// 18:00 on 29 December 1899 has date -1 and fraction 0.75 and becomes -1.75, not -0.25.
TDateTime Compose(int64_t date, double time_fraction) {
  // Before the zero date the fraction still counts forward from midnight.
  return TDateTime{date < 0 ? static_cast<double>(date) - time_fraction
                            : static_cast<double>(date) + time_fraction};
}

// Parses an unsigned decimal number of 1..max_digits digits at `pos`.
bool ReadNumber(std::string_view s, size_t& pos, size_t max_digits, int& value) {
  const size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < max_digits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  // A number with too many digits is refused, not split: "123" with max_digits 2 stops before the
  // "3" and fails.
  return pos > start && !(pos < s.size() && s[pos] >= '0' && s[pos] <= '9');
}

bool ParseDate(std::string_view s, DateTimeParts& p) {
  size_t pos = 0;
  if (!ReadNumber(s, pos, 2, p.day) || pos >= s.size() || s[pos++] != '.') return false;
  if (!ReadNumber(s, pos, 2, p.month) || pos >= s.size() || s[pos++] != '.') return false;
  const size_t year_start = pos;
  if (!ReadNumber(s, pos, 4, p.year) || pos != s.size()) return false;
  // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, while
  // "0049" stays year 49.
  if (pos - year_start <= 2) p.year += p.year < 50 ? 2000 : 1900;
  return true;
}

bool ParseTime(std::string_view s, DateTimeParts& p) {
  size_t pos = 0;
  p.second = p.millisecond = 0;
  if (!ReadNumber(s, pos, 2, p.hour) || pos >= s.size() || s[pos++] != ':') return false;
  if (!ReadNumber(s, pos, 2, p.minute)) return false;
  if (pos == s.size()) return true;
  if (s[pos++] != ':' || !ReadNumber(s, pos, 2, p.second)) return false;
  if (pos == s.size()) return true;
  if (s[pos] != ',' && s[pos] != '.') return false;
  ++pos;
  // The digits are a count of milliseconds, not a decimal fraction: ",5" is 5 ms.
  if (!ReadNumber(s, pos, 3, p.millisecond)) return false;
  return pos == s.size();
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(const DateTimeParts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    return std::nullopt;
  }
  // 31 December 1899 has day number 693595 and so becomes 1.
  const int64_t date = DayNumber(p.year, p.month, p.day) - kDateDelta;
  const int64_t msecs = ((int64_t{p.hour} * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  return Compose(date, static_cast<double>(msecs) / kMSecsPerDay);
}

int64_t DateTimeToMilliseconds(TDateTime value) {
  // Rounding absorbs the error of the binary fraction, which plain truncation could turn into one
  // millisecond too few.
  const auto total = static_cast<int64_t>(std::llround(value.days * kMSecsPerDay));
  const int64_t date = kDateDelta + total / kMSecsPerDay;
  // The fraction counts forward on negative dates too, so its sign is dropped: -1.75 days is a
  // total of -151200000, which gives date kDateDelta - 1 and time 64800000, that is 18:00.
  const int64_t time = (total < 0 ? -total : total) % kMSecsPerDay;
  return date * kMSecsPerDay + time;
}

TDateTime MillisecondsToDateTime(int64_t msecs) {
  const int64_t date = msecs / kMSecsPerDay - kDateDelta;
  const int64_t time = msecs % kMSecsPerDay;
  return Compose(date, static_cast<double>(time) / kMSecsPerDay);
}

// Adding to `days` directly would go wrong before the zero date, where a later time of the same
// day is a smaller number: 18:00 is -1.75 and 19:00 about -1.79.
TDateTime IncMilliseconds(TDateTime value, int64_t msecs) {
  return MillisecondsToDateTime(DateTimeToMilliseconds(value) + msecs);
}

DateTimeParts DecodeDateTime(TDateTime value) {
  const int64_t msecs = DateTimeToMilliseconds(value);
  DateTimeParts p;
  SplitDayNumber(msecs / kMSecsPerDay, p.year, p.month, p.day);
  int64_t t = msecs % kMSecsPerDay;
  p.millisecond = static_cast<int>(t % 1000);
  t /= 1000;
  p.second = static_cast<int>(t % 60);
  t /= 60;
  p.minute = static_cast<int>(t % 60);
  p.hour = static_cast<int>(t / 60);
  return p;
}

// Milliseconds are cut off, not rounded: 10:00:59.999 prints as 10:00:59.
std::string FormatDateTimeGerman(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour,
                p.minute, p.second);
  return buf;
}

std::string DateTimeToStr(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string text = FormatDateTimeGerman(value);
  // Ten characters are the date "dd.mm.yyyy". Half a second past midnight keeps its "00:00:00",
  // since the milliseconds count here.
  if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0) text.resize(10);
  return text;
}

std::optional<TDateTime> StrToDateTime(std::string_view text) {
  const std::string_view s = TrimControl(text);
  if (s.empty()) return std::nullopt;
  DateTimeParts p;
  const size_t blank = s.find(' ');
  const std::string_view first = s.substr(0, blank);
  // Only a time has a ':' in its first part. It is placed on the zero date, so the result is the
  // bare fraction: "06:00" gives 0.25. Text after a time alone is refused.
  if (first.find(':') != std::string_view::npos) {
    if (blank != std::string_view::npos || !ParseTime(first, p)) return std::nullopt;
    p.year = 1899, p.month = 12, p.day = 30;
    return EncodeDateTime(p);
  }
  if (!ParseDate(first, p)) return std::nullopt;
  p.hour = p.minute = p.second = p.millisecond = 0;
  if (blank != std::string_view::npos) {
    // The rest still starts with the blank, and ParseTime wants a digit first.
    const std::string_view rest = TrimControl(s.substr(blank));
    if (!ParseTime(rest, p)) return std::nullopt;
  }
  // The parsers check only the form; "31.02.2024" gets this far and is refused here.
  return EncodeDateTime(p);
}

}  // namespace quilmo
