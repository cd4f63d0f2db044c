// The schedule: schedule.conf beside the program, one task per section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/date_time.h"

namespace quilmo::scheduler {

class TQuilmoCronjob;

// One scheduled script.
class TTask {
 public:
  explicit TTask(TQuilmoCronjob* owner) : parentservice(owner) {}

  // Checks the task and runs it when due: computes nextExec from lastExec, intervall and
  // delaytype, starts Task when the clock is past nextExec and records the start in
  // schedule.conf and lastExec. lastExec keeps the start also when schedule.conf cannot be
  // written, so that the interval holds for the run. A start or a write that fails is logged
  // once until it succeeds again. The owner's timer is off during the check and re-armed
  // after it, also when an error travels on to the caller.
  void ExecuteTask();

  TQuilmoCronjob* parentservice;
  std::string name;       // the section name
  std::string Task;       // file to start
  std::string delaytype;  // "SEK", "MIN", "STD" or "TAG"
  int32_t intervall = 0;
  TDateTime lastExec;
  TDateTime nextExec;

  // Whether a failed start and a failed lastexec write were logged since the last success:
  // a lasting failure is logged once, not at every tick.
  bool start_failure_logged = false;
  bool write_failure_logged = false;
};

using TaskList = std::vector<std::pair<std::string, std::unique_ptr<TTask>>>;

// The commented lines that open a new schedule.conf.
extern const std::vector<std::string> kDefaultScheduleLines;

// Ensures schedule.conf exists (writing the default file with section "Aufgabe1" when it
// does not) and replaces the service's tasks with one task per section, in file order.
// File errors travel to the caller.
void LoadSchedule(TQuilmoCronjob& service);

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
