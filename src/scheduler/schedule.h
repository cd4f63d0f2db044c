// The schedule: schedule.conf beside the program, one task per section.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/date_time.h"

namespace quilmo::scheduler {

class TQuilmoCronjob;
}  // namespace quilmo::scheduler
namespace quilmo {
class TIniFile;
}
namespace quilmo::scheduler {

// One scheduled script.
class TTask {
 public:
  explicit TTask(TQuilmoCronjob* owner) : parentservice(owner) {}

  // Checks the task and runs it when due. Intervals in SEK, MIN and STD are real elapsed
  // time (across daylight-saving changes); TAG keeps the wall-clock time of day. A due task
  // is started, its start recorded in lastExec and in schedule.conf; a write that fails is
  // kept and done at a later check, and logged once until it succeeds. The owner's timer is
  // off during the check and re-armed after it, also when an error travels on to the caller.
  void ExecuteTask();
  // Writes a lastexec that is still to be written; true when nothing is left to write.
  bool WritePending();
  // The instant (UTC milliseconds) the task is next due, after the latest check; nothing
  // when it runs at every tick (no unit, or an interval of 0 or less) or never (a typo).
  std::optional<int64_t> DueUtc() const;

  TQuilmoCronjob* parentservice;
  std::string name;       // the section name
  std::string Task;       // file to start
  std::string delaytype;  // "SEK", "MIN", "STD" or "TAG", in any case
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
  // Whether a failed start, a failed lastexec write and a wait for a lastexec in the future
  // were logged: a lasting state is logged once, not at every tick.
  bool start_failure_logged = false;
  bool write_failure_logged = false;
  bool wait_logged = false;
  // What the load found wrong with the section, for the log and for /CHECK.
  std::vector<std::string> warnings;
  // Set when delaytype or intervall holds text that is no unit or no whole number: the
  // task never runs, and this says why and what to change.
  std::string typo;
};

using TaskList = std::vector<std::pair<std::string, std::unique_ptr<TTask>>>;

// The commented lines that open a new schedule.conf.
extern const std::vector<std::string> kDefaultScheduleLines;

// Ensures schedule.conf exists (writing the default file with section "Aufgabe1" when it
// does not) and replaces the service's tasks with one task per section, in file order.
// File errors travel to the caller.
void LoadSchedule(TQuilmoCronjob& service);

// The tasks of the sections of `ini`, in file order, for `owner` (may be null), with the
// warnings for each; `dir` is the program's directory, against which task files are found.
TaskList ReadTasks(TIniFile& ini, TQuilmoCronjob* owner, const std::filesystem::path& dir);

// Prints what the service would do with schedule.conf in `dir`, per task: the file it
// starts, its unit and interval, the warnings and the next start in local time at `now_utc`.
// Returns 0 when nothing was warned about, 1 otherwise. Reads only.
int CheckSchedule(const std::filesystem::path& dir, int64_t now_utc, std::string& out);

// One unit of delaytype.
struct TimeUnit {
  const char* name;        // as in schedule.conf, matched without regard to case
  int64_t milliseconds;    // the length of one unit
  bool keeps_time_of_day;  // counts calendar days at the same wall-clock time
  const char* label;       // how /CHECK names it
};

// The unit that `delaytype` names, without regard to case; nullptr for any other text.
const TimeUnit* FindUnit(std::string_view delaytype);

// The length of one unit of `delaytype` in milliseconds; nothing for an unknown unit.
std::optional<int64_t> UnitMilliseconds(const std::string& delaytype);

// Frees all tasks of the service.
void ClearTasks(TQuilmoCronjob& service);

// nextExec for `last` + `intervall` units of `delaytype`; nullopt for an unknown unit.
// Throws std::runtime_error when the result falls before 1 January of year 1.
std::optional<TDateTime> NextExecution(TDateTime last, int32_t intervall,
                                       const std::string& delaytype);

// True when `now` is later than `next`: on the same calendar day by their times of day in
// whole milliseconds, otherwise by their values.
bool IsDue(TDateTime now, TDateTime next);

}  // namespace quilmo::scheduler
