// A task's check as a value: the time goes in, a decision comes out; no service, no files.
#include "scheduler/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace quilmo::scheduler {
namespace {

using Verdict = TaskCheck::Verdict;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

// Local time as a practice in Germany has it, with both daylight-saving changes:
// 29 March 2026 02:00 CET becomes 03:00 CEST, 25 October 2026 03:00 CEST becomes 02:00 CET.
class TaskCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
};

int64_t Utc(TDateTime local) { return platform::LocalToUtc(local); }

// A task as the load makes it from a section with `lastexec` = `last` (none when zero).
TTask Loaded(const std::string& delaytype, int32_t intervall, TDateTime last) {
  TTask task;
  task.name = "T";
  task.Task = "t.sh";
  task.delaytype = delaytype;
  task.intervall = intervall;
  task.lastExec = last;
  task.last_utc = last.days > 0 ? platform::LocalToUtc(last) : -(int64_t{1} << 50);
  return task;
}

// Every unit: a task with an interval of 2 from 12 December 2026 10:00 is not due at the
// moment two units later and due a millisecond after it, with any case of the unit's name.
// A unit added to the table needs its line here.
TEST_F(TaskCheckTest, EveryUnitIsDueAfterItsInterval) {
  const struct {
    const char* unit;
    TDateTime due;  // two units after the last run, in local time
  } kCases[] = {
      {"SEK", At(2026, 12, 12, 10, 0, 2)},
      {"MIN", At(2026, 12, 12, 10, 2)},
      {"STD", At(2026, 12, 12, 12)},
      {"TAG", At(2026, 12, 14, 10)},
  };
  for (const TimeUnit& unit : Units()) {
    SCOPED_TRACE(unit.name);
    const auto c = std::find_if(std::begin(kCases), std::end(kCases), [&](const auto& line) {
      return std::string(line.unit) == unit.name;
    });
    ASSERT_NE(c, std::end(kCases)) << "every unit has a case in this table";
    std::string lower = unit.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& name : {std::string(unit.name), lower}) {
      const TTask task = Loaded(name, 2, At(2026, 12, 12, 10));
      const TaskCheck at = CheckTask(task, Utc(c->due));
      EXPECT_EQ(at.verdict, Verdict::kNotDue);
      EXPECT_EQ(DateTimeToMilliseconds(at.next), DateTimeToMilliseconds(c->due));
      EXPECT_EQ(CheckTask(task, Utc(c->due) + 1).verdict, Verdict::kStart);
    }
  }
  EXPECT_EQ(std::size(kCases), Units().size());
}

// The decision for each kind of task at one moment, and the nextExec it computed.
TEST_F(TaskCheckTest, DecidesFromTheTaskAndTheTime) {
  constexpr int64_t kHour = 3600 * 1000;
  const struct {
    const char* name;
    TTask task;
    int64_t now;  // the injected clock
    Verdict verdict;
    std::optional<TDateTime> next;  // nothing: not compared
  } kCases[] = {
      {"a minute at its millisecond", Loaded("SEK", 60, At(2026, 12, 12, 10)),
       Utc(At(2026, 12, 12, 10, 1)), Verdict::kNotDue, At(2026, 12, 12, 10, 1)},
      {"a minute a millisecond later", Loaded("SEK", 60, At(2026, 12, 12, 10)),
       Utc(At(2026, 12, 12, 10, 1)) + 1, Verdict::kStart, At(2026, 12, 12, 10, 1)},
      {"never run", Loaded("STD", 1, TDateTime{}), Utc(At(2026, 12, 12, 10)), Verdict::kStart,
       std::nullopt},
      {"no unit runs at every check", Loaded("", 5, At(2026, 12, 12, 10)),
       Utc(At(2026, 12, 12, 10)), Verdict::kStart, TDateTime{}},
      {"an interval of 0 runs at every check", Loaded("SEK", 0, At(2026, 12, 12, 10)),
       Utc(At(2026, 12, 12, 10)) + 1, Verdict::kStart, At(2026, 12, 12, 10)},
      {"a negative interval runs at every check", Loaded("MIN", -3, At(2026, 12, 12, 10)),
       Utc(At(2026, 12, 12, 10)), Verdict::kStart, At(2026, 12, 12, 9, 57)},
      {"an hour into summer time is real time", Loaded("STD", 1, At(2026, 3, 29, 1, 30)),
       Utc(At(2026, 3, 29, 1, 30)) + kHour, Verdict::kNotDue, At(2026, 3, 29, 3, 30)},
      {"an hour into winter time is real time", Loaded("STD", 1, At(2026, 10, 25, 1, 30)),
       Utc(At(2026, 10, 25, 1, 30)) + kHour + 1, Verdict::kStart, At(2026, 10, 25, 2, 30)},
      {"a day at a skipped time of day, before the change",
       Loaded("TAG", 1, At(2026, 3, 28, 2, 30)), Utc(At(2026, 3, 29, 1, 59)), Verdict::kNotDue,
       At(2026, 3, 29, 2, 30)},
      {"a day at a skipped time of day, at the change", Loaded("TAG", 1, At(2026, 3, 28, 2, 30)),
       Utc(At(2026, 3, 29, 3)), Verdict::kStart, At(2026, 3, 29, 2, 30)},
      {"a day into winter time keeps the time of day", Loaded("TAG", 1, At(2026, 10, 24, 2, 30)),
       Utc(At(2026, 10, 25, 2, 30)) + 1, Verdict::kStart, At(2026, 10, 25, 2, 30)},
      {"a lastexec ahead from the file is a start date", Loaded("TAG", 1, At(2026, 12, 20, 2)),
       Utc(At(2026, 12, 12, 10)), Verdict::kStartDate, At(2026, 12, 21, 2)},
      {"a start date ends a day after it", Loaded("TAG", 1, At(2026, 12, 20, 2)),
       Utc(At(2026, 12, 21, 2)) + 1, Verdict::kStart, At(2026, 12, 21, 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TaskCheck check = CheckTask(c.task, c.now);
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.next) {
      EXPECT_EQ(DateTimeToStr(check.next), DateTimeToStr(*c.next));
    }
  }
}

// What the load or the service's own runs set in the task changes the decision.
TEST_F(TaskCheckTest, TyposAndOwnRunsDecideToo) {
  TTask typo = Loaded("TAGE", 1, At(2026, 12, 12, 10));
  typo.typo = "Aufgabe T: delaytype=\"TAGE\" ist keine der Einheiten";
  EXPECT_EQ(CheckTask(typo, Utc(At(2027, 1, 1))).verdict, Verdict::kTypo);
  EXPECT_EQ(CheckTask(typo, Utc(At(2027, 1, 1))).next, TDateTime{});

  // A lastexec ahead that this service wrote (the clock stepped back) is no start date.
  TTask written = Loaded("STD", 1, At(2026, 12, 12, 12));
  written.written_at = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(CheckTask(written, Utc(At(2026, 12, 12, 10))).verdict, Verdict::kNotDue);

  // Before 1 January of year 1: the check fails, and the tick ends with the message.
  EXPECT_THROW(CheckTask(Loaded("TAG", INT32_MIN, At(2026, 12, 12, 10)), Utc(At(2026, 12, 12))),
               std::runtime_error);
}

// The lastexec a start records: the start's local time, except for a time of day that the
// change to summer time skipped, which a daily task keeps.
TEST_F(TaskCheckTest, LastExecOfAStart) {
  const struct {
    const char* name;
    const char* unit;
    TDateTime next;   // the nextExec of the check that found the task due
    TDateTime start;  // local
    TDateTime recorded;
  } kCases[] = {
      {"daily, an ordinary day", "TAG", At(2026, 12, 13, 2, 30), At(2026, 12, 13, 2, 30, 1),
       At(2026, 12, 13, 2, 30, 1)},
      {"daily at a skipped time, at the change", "TAG", At(2026, 3, 29, 2, 30),
       At(2026, 3, 29, 3, 0, 1), At(2026, 3, 29, 2, 30)},
      {"daily at a skipped time, an hour later", "TAG", At(2026, 3, 29, 2, 30),
       At(2026, 3, 29, 4, 0, 1), At(2026, 3, 29, 4, 0, 1)},
      {"hourly at a skipped time", "STD", At(2026, 3, 29, 2, 30), At(2026, 3, 29, 3, 0, 1),
       At(2026, 3, 29, 3, 0, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTask task = Loaded(c.unit, 1, TDateTime{});
    task.nextExec = c.next;
    EXPECT_EQ(DateTimeToStr(LastExecOfStart(task, Utc(c.start))), DateTimeToStr(c.recorded));
  }
}

}  // namespace
}  // namespace quilmo::scheduler
