/*
 * Checks the conversion between calendar fields and TDateTime, a count of days held as a
 * floating-point number, together with its millisecond arithmetic and its German text form. Most
 * tests build a value with At, then compare the raw day count, the decoded fields or the formatted
 * text. Parsing is tested with a table that pairs accepted texts with their fields and rejected
 * ones with nullopt.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

namespace quilmo {
namespace {

// Only for valid dates: value() throws when EncodeDateTime returns nothing. Without time arguments
// the result is midnight.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

TEST(DateTimeTest, CountsDaysSince30December1899) {
  EXPECT_EQ(At(1899, 12, 30).days, 0.0);
  EXPECT_EQ(At(1899, 12, 31).days, 1.0);
  EXPECT_EQ(At(2023, 3, 15).days, 45000.0);
  EXPECT_EQ(At(1899, 12, 30, 12).days, 0.5);
  // Before the zero date the time of day still counts forward from midnight.
  EXPECT_EQ(At(1899, 12, 29, 6).days, -1.25);
  // The whole part -1 selects 29 December and the fraction 0.25 counts forward from its midnight.
  // Within such a day a later time is therefore a smaller number: midnight is -1.0, six o'clock is
  // -1.25.
  EXPECT_EQ(DecodeDateTime(TDateTime{-1.25}), (DateTimeParts{1899, 12, 29, 6, 0, 0, 0}));
  // Impossible dates are refused, not rolled over into the next month; 29 February passes only in
  // a leap year.
  EXPECT_FALSE(EncodeDateTime({2023, 2, 29}).has_value());
  EXPECT_FALSE(EncodeDateTime({2024, 13, 1}).has_value());
  EXPECT_TRUE(EncodeDateTime({2024, 2, 29}).has_value());
}

TEST(DateTimeTest, DecodesWhatItEncodesToTheMillisecond) {
  // The cases sit at edges where rounding or calendar rules could slip: year 1, the leap day of
  // 1600, one millisecond after the zero date and the last millisecond of 9999.
  const DateTimeParts kCases[] = {
      {1, 1, 1, 0, 0, 0, 0},         {1600, 2, 29, 23, 59, 59, 999},
      {1899, 12, 30, 0, 0, 0, 1},    {2000, 2, 29, 12, 34, 56, 789},
      {2026, 12, 12, 22, 5, 7, 500}, {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const auto& p : kCases) {
    SCOPED_TRACE(p.year);
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(p).value()), p);
  }
}

TEST(DateTimeTest, MillisecondArithmeticIsExact) {
  const TDateTime start = At(2026, 3, 28, 23, 59, 59, 999);
  EXPECT_EQ(DecodeDateTime(IncMilliseconds(start, 1)), (DateTimeParts{2026, 3, 29, 0, 0, 0, 0}));
  // Adding three days leaves the time of day alone, although central European clocks change on 29
  // March 2026: a day here has 24 hours.
  EXPECT_EQ(DecodeDateTime(IncMilliseconds(start, 60LL * 60 * 1000 * 24 * 3)),
            (DateTimeParts{2026, 3, 31, 23, 59, 59, 999}));
  EXPECT_EQ(DecodeDateTime(IncMilliseconds(start, -1000)),
            (DateTimeParts{2026, 3, 28, 23, 59, 58, 999}));
  // The first day of year 1 already counts as one full day, so zero milliseconds lies one day
  // before it.
  EXPECT_EQ(DateTimeToMilliseconds(At(1, 1, 1)), kMSecsPerDay);
  EXPECT_EQ(MillisecondsToDateTime(DateTimeToMilliseconds(start)), start);
}

TEST(DateTimeTest, FormatsTheGermanForm) {
  // The 999 milliseconds are cut off, not rounded up to second 06.
  EXPECT_EQ(FormatDateTimeGerman(At(2026, 1, 2, 3, 4, 5, 999)), "02.01.2026 03:04:05");
  EXPECT_EQ(FormatDateTimeGerman(TDateTime{}), "30.12.1899 00:00:00");
  EXPECT_EQ(DateTimeToStr(At(2026, 1, 2, 3, 4, 5)), "02.01.2026 03:04:05");
  EXPECT_EQ(DateTimeToStr(At(2026, 1, 2)), "02.01.2026");  // midnight: the date alone
  // One millisecond past midnight is enough to bring the time back, even though it prints as
  // zeros.
  EXPECT_EQ(DateTimeToStr(At(2026, 1, 2, 0, 0, 0, 1)), "02.01.2026 00:00:00");
}

TEST(DateTimeTest, ParsesTheGermanFormAndRejectsOthers) {
  const struct {
    std::string_view text;
    std::optional<DateTimeParts> expected;
  } kCases[] = {
      {"12.12.2026 22:05:07", DateTimeParts{2026, 12, 12, 22, 5, 7, 0}},
      {"1.2.2026 3:04", DateTimeParts{2026, 2, 1, 3, 4, 0, 0}},
      {" 12.12.2026 ", DateTimeParts{2026, 12, 12, 0, 0, 0, 0}},
      {"12.12.2026 22:05:07,250", DateTimeParts{2026, 12, 12, 22, 5, 7, 250}},
      {"12.12.26", DateTimeParts{2026, 12, 12, 0, 0, 0, 0}},
      {"22:05:07", DateTimeParts{1899, 12, 30, 22, 5, 7, 0}},
      {"", std::nullopt},
      {"2026-12-12 22:05:07", std::nullopt},
      {"12/12/2026", std::nullopt},
      {"31.02.2026", std::nullopt},
      {"12.12.2026 24:00:00", std::nullopt},
      {"12.12.2026 22:05:07 x", std::nullopt},
      {"12.12.20260", std::nullopt},
      {"gestern", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = StrToDateTime(c.text);
    // Must be an assertion that stops: it guarantees that c.expected holds a value when it is
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(DecodeDateTime(*parsed), *c.expected);
    }
  }
}

}  // namespace
}  // namespace quilmo
