// The schedule: schedule.conf beside the program, one task per section; the units of its
// intervals; a task's check, which decides what is due and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"

namespace quilmo::platform {
class TIniFile;
}
namespace quilmo::scheduler {

// One unit of delaytype. Every unit is a line of the one table that Units() returns: the
// typo warnings, the comment atop a new schedule.conf, /CHECK and the check read it there.
struct TimeUnit {
  const char* name;        // as in schedule.conf, matched without regard to case
  int64_t milliseconds;    // the length of one unit
  bool keeps_time_of_day;  // counts calendar days at the same wall-clock time
  // How /CHECK names it: the singular with the plural's ending in brackets ("Tag(e)"); in
  // lower case and without the brackets it is the plural in the comment atop a new file.
  const char* label;
};

// Every unit, in the order texts list them.
std::span<const TimeUnit> Units();

// The unit that `delaytype` names, without regard to case; nullptr for any other text.
const TimeUnit* FindUnit(std::string_view delaytype);

// One scheduled script: its section as loaded, and what its runs left.
class TTask {
 public:
  // The instant (UTC milliseconds) the task is next due, after the latest check; nothing
  // when it runs at every tick (no unit, or an interval of 0 or less) or never (a typo).
  std::optional<int64_t> DueUtc() const;

  std::string name;       // the section name
  std::string Task;       // file to start
  std::string delaytype;  // a unit's name, in any case
  int32_t intervall = 0;
  TDateTime lastExec;
  TDateTime nextExec;

  // lastExec as an instant. From the file, a reading in the hour that autumn repeats is
  // taken as the earlier one.
  int64_t last_utc = 0;
  // When Chronel itself wrote lastExec in this run: the monotonic clock's reading then, so
  // that a later step of the wall clock can be undone.
  std::optional<std::chrono::steady_clock::time_point> written_at;
  bool write_pending = false;  // lastExec is still to be written into schedule.conf
  // Whether a failed start and a wait for a lastexec in the future were logged: a lasting
  // state is logged once, not at every tick.
  bool start_failure_logged = false;
  bool wait_logged = false;
  // What the load found wrong with the section, for the log and for /CHECK.
  std::vector<std::string> warnings;
  // What the load found worth knowing that is not wrong (a section that starts nothing, as
  // the template task of a new schedule.conf): told by /CHECK and the log, never warned.
  std::vector<std::string> notes;
  // Set when delaytype or intervall holds text that is no unit or no whole number: the
  // task never runs, and this says why and what to change.
  std::string typo;
};

// The tasks of schedule.conf, one per section, in file order.
using TaskList = std::vector<TTask>;

// Ensures schedule.conf exists in `dir`, writing the default file (section "Aufgabe1", its
// lastexec `now`) when it does not, and returns its tasks as `schedule` reads them; that is
// the same file, opened and not read before. File errors travel to the caller.
TaskList LoadSchedule(const std::filesystem::path& dir, TDateTime now,
                      platform::TIniFile& schedule);

// Prints what the service would do with schedule.conf in `dir`, per task: the file it
// starts, its unit and interval, the warnings and notes and the next start in local time at
// `now_utc`. Returns 0 when nothing was warned about (notes do not count), 1 otherwise. Reads
// only.
int CheckSchedule(const std::filesystem::path& dir, int64_t now_utc, std::string& out);

// What a task's check decided at one moment; the service carries it out, records and logs.
struct TaskCheck {
  enum class Verdict {
    kTypo,       // never runs: its delaytype or intervall cannot be read (told at the load)
    kNotDue,     // not due yet
    kStartDate,  // not due: a lastexec from the file lies in the future and is a start date
    kStart,      // due: start it now
  };
  Verdict verdict;
  TDateTime next;  // the task's nextExec as of this check
};

// Checks `task` at `now_utc`. A unit that keeps the time of day counts calendar days by the
// wall clock; the others count real elapsed time from last_utc (across daylight-saving
// changes). No unit or an interval of 0 or less is due at every check. Reads the task and
// the system's time zone only. Throws std::runtime_error when the next run falls before
// 1 January of year 1.
TaskCheck CheckTask(const TTask& task, int64_t now_utc);

// The lastexec that a start at `start_utc` records for `task`, checked due just before: the
// start's local time; for a unit that keeps the time of day and a due time of day that the
// change to summer time skipped, that time of day (nextExec), which the task then keeps
// from the next day on.
TDateTime LastExecOfStart(const TTask& task, int64_t start_utc);

// nextExec for `last` + `intervall` units of `delaytype`; nullopt for an unknown unit.
// Throws std::runtime_error when the result falls before 1 January of year 1.
std::optional<TDateTime> NextExecution(TDateTime last, int32_t intervall,
                                       const std::string& delaytype);

// True when `now` is later than `next`: on the same calendar day by their times of day in
// whole milliseconds, otherwise by their values.
bool IsDue(TDateTime now, TDateTime next);

}  // namespace quilmo::scheduler
