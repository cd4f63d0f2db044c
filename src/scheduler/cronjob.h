// TQuilmoCronjob: the scheduler service, its names, scripts, schedule and task timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/child_watch.h"
#include "platform/process.h"
#include "platform/profile_file.h"
#include "platform/service_host.h"
#include "platform/timer.h"
#include "scheduler/schedule.h"
#include "service/failure_log.h"

namespace quilmo::scheduler {

class TQuilmoCronjob : public platform::TService {
 public:
  struct Options {
    std::filesystem::path dir;              // the program's directory
    std::chrono::milliseconds tick{10000};  // Timer1's interval
    // The wall clock in milliseconds since 1970 UTC (platform::NowUtcMs when empty) and the
    // monotonic clock (steady_clock when empty); local time is the system's time zone's.
    std::function<int64_t()> utc_clock;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    // The run log: when it reaches run_log_limit it becomes Chronel.log.1, the older ones
    // move up by one, and run_log_generations of them are kept.
    uint64_t run_log_limit = uint64_t{1} << 20;
    uint32_t run_log_generations = 4;
  };

  // Creates the service module on `io` and runs ServiceCreate.
  TQuilmoCronjob(asio::io_context& io, Options options);
  ~TQuilmoCronjob() override;  // ServiceDestroy

  // One value of Chronel.conf (lines as they are, key as the line's leading characters).
  // Throws when the file is there but cannot be read.
  std::string GetConfValue(const std::string& key) const;
  // Name and display name from Chronel.conf, then HowToStart.txt. Throws when a configured
  // name is no identifier.
  void ApplyServiceNames();

  void ServiceCreate();
  void ServiceStart() override;
  void ServiceExecute(asio::io_context& io) override;
  void ServiceStopped() override;
  void ServiceBeforeInstall() override;
  void ServiceAfterInstall() override;
  void ServiceBeforeUninstall() override;

  // One tick over all tasks; an error ends it and becomes the only line of Chronel.TXT.
  // Before it, a step of the wall clock is noticed; after it, the starts of the tick go into
  // schedule.conf in one write (WriteSchedule), and Timer1 is aimed at the next due moment
  // (the tick is its longest wait), so that every task starts on time, whatever else falls
  // due with it.
  void Timer1Timer();
  // Checks `task` (CheckTask) and carries out what the check decided: a due task is
  // started and its start recorded in lastExec, to be written by WriteSchedule; a start
  // date ahead is logged once. A task with SEK, MIN or STD that this service started runs
  // again only when its interval has passed on the monotonic clock too, and one that runs at
  // every tick only when a tick's interval has, so a step of the wall clock or a tick aimed
  // at another task starts nothing early. Timer1 is off during the check and re-armed after
  // it, also when an error travels on to the caller.
  void ExecuteTask(TTask& task);
  // Writes every lastexec still to be written into schedule.conf, in one replace of the
  // file. A failure keeps them to be written at the next tick and is logged once, naming the
  // tasks and the reason, until a write succeeds, and that is logged too.
  void WriteSchedule();
  // Logs `message`: the operator's log (the event log of a service run; the same message
  // once a minute, with a count) and the only line of Chronel.TXT. A log file that cannot be
  // written is reported to the operator's log, once a minute.
  void LogError(const std::string& message);
  // Logs `message` in the operator's log only.
  void LogInfo(const std::string& message);
  // Starts `file` and never waits: working directory is the file's directory.
  virtual platform::StartResult StartProcess(const std::string& file);

  // The run log, Chronel.log beside the program: a line per start and per end; with
  // `after_failure` a line before it that the task starts again.
  void RunStarted(const TTask& task, int64_t pid, bool after_failure = false);
  // A start that failed: with `log` (the first of a lasting failure) in the run log, the
  // operator's log and Chronel.TXT; later ones are not logged.
  void RunNotStarted(const TTask& task, const std::string& reason, bool log);
  // Ended processes: an end line each for those this service started; a code other than 0
  // also goes to the operator's log.
  void RunsEnded(const std::vector<platform::ChildExit>& ended);
  std::filesystem::path RunLogFile() const { return options_.dir / "Chronel.log"; }

  TDateTime Now() const;  // local time
  int64_t NowUtc() const;
  std::chrono::steady_clock::time_point Monotonic() const;
  const std::filesystem::path& ProgramDir() const { return options_.dir; }
  std::filesystem::path ScheduleFile() const { return options_.dir / "schedule.conf"; }
  // schedule.conf as the service reads and writes it: read once when the schedule is loaded,
  // and afresh for a write only when it changed on disk since.
  platform::TIniFile& Schedule() { return *schedule_; }

  platform::TTimer Timer1;
  TaskList tasks;

 private:
  // Compares the wall clock with the monotonic clock since the last tick: a step of more
  // than a minute is logged, and a lastexec that this service wrote and that now lies in
  // the future is set back to the moment it was really written.
  void CheckClock();
  // Aims Timer1 at the earliest moment a task becomes due, within the tick's interval; a
  // task that is due already makes it fire at once, unless the tick that just ran was such
  // an immediate one and started nothing (a task whose check keeps failing must not spin
  // the loop).
  void AimAtNextDue();
  // Milliseconds until `task` is due (0 or less: due), by the wall clock and, for a run this
  // service started, by the monotonic clock; nullopt for a task that never runs.
  std::optional<int64_t> WaitUntilDue(const TTask& task, int64_t now_utc,
                                      std::chrono::steady_clock::time_point now) const;
  // Starts a task that its check found due, logs the start or its failure and records it.
  void StartTask(TTask& task);
  // The one place a task's last run changes: the run at `utc` (local time `local`), which
  // this service wrote at `written_at` on the monotonic clock, goes into the task and into
  // schedule.conf.
  void RecordLastRun(TTask& task, int64_t utc, TDateTime local,
                     std::chrono::steady_clock::time_point written_at);
  // A line of the run log; within a tick the lines wait for its end and go in one append.
  void AppendRunLog(const std::string& line);
  void FlushRunLog();
  // Writes the error that LogError keeps for Chronel.TXT, if any.
  void WriteErrorFile();
  // Logs a failure of the log files themselves at the rate FailureLog allows.
  void LogFailure(const std::string& kind, const std::string& line);

  struct Run {
    std::string task;
    std::chrono::steady_clock::time_point started;
    bool overlapped = false;  // another run of the same task went on beside it
  };
  std::map<int64_t, Run> runs_;  // by process id, until the process has ended
  std::unordered_map<std::string, std::vector<int64_t>> running_of_task_;  // their ids by task
  struct Reading {
    int64_t utc;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Reading> last_reading_;
  Options options_;
  std::unique_ptr<platform::TIniFile> schedule_;
  std::unique_ptr<platform::ChildWatch> child_watch_;
  service::FailureLog failures_{[this] { return Monotonic(); }};
  bool schedule_failure_told_ = false;  // a failed write of schedule.conf is logged once
  bool aimed_at_once_ = false;          // the last aim was at a task that was due already
  size_t starts_in_tick_ = 0;           // the starts (or attempts) of the tick under way
  bool in_tick_ = false;  // a tick (or the start) is under way: run log lines wait for its end
  std::string run_log_pending_;               // the run log's lines of the tick under way
  std::optional<std::string> pending_error_;  // the tick's last error, for Chronel.TXT
};

}  // namespace quilmo::scheduler
