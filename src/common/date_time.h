// A date-time counted in days since 30 December 1899 00:00, the time of day being the
// fraction, with the German text form "dd.mm.yyyy hh:mm:ss".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmo {

struct TDateTime {
  double days = 0.0;  // the zero date-time is 30.12.1899 00:00:00
  friend auto operator<=>(const TDateTime&, const TDateTime&) = default;
};

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

constexpr int64_t kMSecsPerDay = 86'400'000;

// Builds a date-time from its parts; nullopt when a part is out of range.
std::optional<TDateTime> EncodeDateTime(const DateTimeParts& parts);

// Splits a date-time into its parts, the time rounded to whole milliseconds.
DateTimeParts DecodeDateTime(TDateTime value);

// Milliseconds since 1 January of year 1, the time rounded to a whole millisecond.
int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(int64_t msecs);

// Adds a number of milliseconds exactly (through the millisecond count).
TDateTime IncMilliseconds(TDateTime value, int64_t msecs);

// "dd.mm.yyyy hh:mm:ss".
std::string FormatDateTimeGerman(TDateTime value);

// Like FormatDateTimeGerman, but a value exactly on midnight is the date alone.
std::string DateTimeToStr(TDateTime value);

// Reads the German form: a date "d.m.yyyy" with an optional time "h:m[:s[,zzz]]", or a time
// alone. Surrounding blanks are allowed. nullopt when the text is no valid date-time.
std::optional<TDateTime> StrToDateTime(std::string_view text);

}  // namespace quilmo
