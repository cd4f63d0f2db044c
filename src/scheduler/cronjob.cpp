// The scheduler service module.
#include "scheduler/cronjob.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/text_codec.h"
#include "platform/clock.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_host.h"
#include "platform/system_error.h"
#include "platform/text_file.h"
#include "scheduler/change_guard.h"
#include "service/service_app.h"

namespace quilmo::scheduler {

// Starts the programs of a schedule at their times, and keeps each task's last run in
// schedule.conf and a log of starts and ends. ServiceCreate sets names, scripts and tasks, both
// here and again at each ServiceStart; ServiceExecute then sets up the child watch and the timer.
// From there each tick collects ended processes, looks for a step of the clock, checks the tasks
// in turn and aims the timer anew. A started process stays in runs_ until its end is collected, by
// the tick or by the child watch.
TQuilmoCronjob::TQuilmoCronjob(asio::io_context& io, Options options)
    : Timer1(io, options.tick, [this] { Timer1Timer(); }), options_(std::move(options)) {
  KeepStartedProcesses = true;
  ServiceCreate();
}

TQuilmoCronjob::~TQuilmoCronjob() = default;

std::string TQuilmoCronjob::GetConfValue(const std::string& key) const {
  return platform::ReadConfValue(options_.dir / "Chronel.conf", key,
                                 platform::ConfFlavor::kKeyPrefix);
}

void TQuilmoCronjob::ApplyServiceNames() {
  Name = "QuilmoCronjob";
  DisplayName = "Quilmo-Cronjob";
  Description =
      "Quilmo-Cronjob: startet die Aufgaben aus schedule.conf (zum Beispiel die nächtliche "
      "Datensicherung) zu ihren Zeiten.";
  if (!GetConfValue("servicename").empty() || !GetConfValue("ServicenamePrefix").empty()) {
    Name = service::ComposeServiceName(GetConfValue("ServicenamePrefix"), "QuilmoCronjob",
                                       GetConfValue("servicename"));
    DisplayName = Name;
  }
  // A help file is not the service: one that cannot be written is a warning.
  try {
    platform::WriteTextFile(options_.dir / "HowToStart.txt",
                            {"Starten des Dienstes:", platform::ServiceCommand(*this, "start"), "",
                             "Stopen des Dienstes:", platform::ServiceCommand(*this, "stop")});
  } catch (const std::exception& e) {
    LogInfo(std::string("Warnung: ") + e.what() + ". Der Dienst läuft ohne die Hilfedatei.");
  }
}

void TQuilmoCronjob::ServiceCreate() {
  service::EnterProgramDir(options_.dir);
  for (const char* name : {"schedule.conf", "HowToStart.txt", "Chronel.TXT"}) {
    platform::RemoveInterruptedWrites(options_.dir / name);  // left by a write that was killed
  }
  ApplyServiceNames();
  try {
    service::WriteServiceScripts(options_.dir, "Chronel", *this);
  } catch (const std::exception& e) {
    LogInfo(std::string("Warnung: ") + e.what() +
            ". Der Dienst läuft ohne die Start- und Stoppskripte.");
  }
  tasks.clear();  // a load that fails leaves no tasks
  schedule_ = std::make_unique<platform::TIniFile>(ScheduleFile());
  tasks = LoadSchedule(options_.dir, Now(), *schedule_);
}

void TQuilmoCronjob::ServiceStart() { ServiceCreate(); }

void TQuilmoCronjob::ServiceExecute(asio::io_context& io) {
  for (const auto& warning : ChangeableFileWarnings(ScheduleFile())) {
    LogInfo("Warnung: schedule.conf: " + warning);
  }
  in_tick_ = true;  // the run log's lines of the start in one append
  for (const TTask& task : tasks) {
    for (const auto& warning : task.warnings) LogInfo("Warnung: " + warning);
    for (const auto& note : task.notes) LogInfo("Hinweis: " + note);
    // A task that never runs says so in the run log too, once per start of the service.
    if (!task.typo.empty()) AppendRunLog("Kein Lauf " + task.typo);
  }
  in_tick_ = false;
  FlushRunLog();
  // Collect ended children at once; the tick collects too, in case a signal was merged.
  child_watch_ = std::make_unique<platform::ChildWatch>(
      io, [this](std::vector<platform::ChildExit> ended) { RunsEnded(ended); });
  Timer1.SetEnabled(true);
  AimAtNextDue();
}

// Only the timer stops; the entries in runs_ and the processes behind them are left as they are.
void TQuilmoCronjob::ServiceStopped() { Timer1.SetEnabled(false); }

void TQuilmoCronjob::ServiceBeforeInstall() { ApplyServiceNames(); }
void TQuilmoCronjob::ServiceAfterInstall() { ApplyServiceNames(); }

void TQuilmoCronjob::ServiceBeforeUninstall() {
  ApplyServiceNames();
  service::DeleteServiceScripts(options_.dir, "Chronel");
}

void TQuilmoCronjob::Timer1Timer() {
  in_tick_ = true;
  starts_in_tick_ = 0;
  RunsEnded(platform::ReapStartedProcesses());
  CheckClock();
  const size_t count = tasks.size();
  try {
    for (size_t i = 0; i < count; ++i) ExecuteTask(tasks[i]);
  } catch (const std::exception& e) {
    LogError(e.what());
  }
  in_tick_ = false;
  FlushRunLog();
  WriteSchedule();
  WriteErrorFile();
  AimAtNextDue();
}

void TQuilmoCronjob::CheckClock() {
  const Reading now{NowUtc(), Monotonic()};
  // The new reading replaces the old one at once, so a step is noticed in one tick only; the first
  // tick has nothing to compare with.
  const std::optional<Reading> last = std::exchange(last_reading_, now);
  if (!last) return;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto since = [&](std::chrono::steady_clock::time_point at) {
    return duration_cast<milliseconds>(now.at - at).count();
  };
  // Wall time passed minus monotonic time passed: if the clock moved 3,610,000 ms while 10,000 ms
  // went by, the step is 3,600,000, an hour forward. Setting it back gives a negative step.
  const int64_t step = now.utc - (last->utc + since(last->at));
  constexpr int64_t kStep = 60 * 1000;
  if (step <= kStep && step >= -kStep) return;
  LogInfo("Die Uhr des Computers wurde um " + std::to_string((step < 0 ? -step : step) / 1000) +
          " s " + (step < 0 ? "zurückgestellt" : "vorgestellt") + ".");
  for (TTask& task : tasks) {
    // Without written_at the date did not come from a run recorded here, so a start date set ahead
    // on purpose stays untouched.
    if (!task.written_at || task.last_utc <= now.utc) continue;
    // The run lies in the future only by the step: it was written this long ago.
    const int64_t really = now.utc - since(*task.written_at);
    const TDateTime local = platform::UtcToLocal(really);
    LogInfo("Aufgabe " + task.name + ": lastexec=" + DateTimeToStr(task.lastExec) +
            " lag nach dem Verstellen der Uhr in der Zukunft und ist jetzt " +
            DateTimeToStr(local) + ", der Zeitpunkt des Laufs.");
    // The old written_at is handed on, not the present moment, so that a further step back is
    // still measured from the real run.
    RecordLastRun(task, really, local, *task.written_at);
  }
}

void TQuilmoCronjob::ExecuteTask(TTask& task) {
  Timer1.SetEnabled(false);
  struct ReArm {
    platform::TTimer& timer;
    ~ReArm() { timer.SetEnabled(true); }
  } rearm{Timer1};
  const TaskCheck check = CheckTask(task, NowUtc());
  task.nextExec = check.next;
  switch (check.verdict) {
    case TaskCheck::Verdict::kTypo:  // said once when the schedule was loaded
    case TaskCheck::Verdict::kNotDue:
      return;
    case TaskCheck::Verdict::kStartDate:
      if (!task.wait_logged) {
        LogInfo("Aufgabe " + task.name + ": lastexec=" + DateTimeToStr(task.lastExec) +
                " liegt in der Zukunft; die Aufgabe wartet bis " + DateTimeToStr(task.nextExec));
        task.wait_logged = true;
      }
      return;
    case TaskCheck::Verdict::kStart:
      // The monotonic clock has the last word on a run this service started: not due
      // before its interval has really passed.
      if (const auto wait = WaitUntilDue(task, NowUtc(), Monotonic()); wait && *wait > 0) return;
      StartTask(task);
      return;
  }
}

std::optional<int64_t> TQuilmoCronjob::WaitUntilDue(
    const TTask& task, int64_t now_utc, std::chrono::steady_clock::time_point now) const {
  if (!task.typo.empty()) return std::nullopt;
  const auto since_written = [&]() -> std::optional<int64_t> {
    if (!task.written_at) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *task.written_at).count();
  };
  const std::optional<int64_t> due = task.DueUtc();
  if (!due) {
    // At every tick: once per tick's interval since this service last started it.
    const auto since = since_written();
    return since ? options_.tick.count() - *since : 0;
  }
  int64_t wait = *due - now_utc;
  const TimeUnit* unit = FindUnit(task.delaytype);
  if (const auto since = since_written(); since && unit != nullptr && !unit->keeps_time_of_day) {
    wait = std::max(wait, int64_t{task.intervall} * unit->milliseconds - *since);
  }
  return wait;
}

void TQuilmoCronjob::StartTask(TTask& task) {
  ++starts_in_tick_;
  service::EnterProgramDir(options_.dir);
  const platform::StartResult started = StartProcess(task.Task);
  if (started.started) {
    RunStarted(task, started.pid, task.start_failure_logged);
    task.start_failure_logged = false;
  } else if (!task.Task.empty()) {
    RunNotStarted(task, platform::SystemErrorText(started.error), !task.start_failure_logged);
    task.start_failure_logged = true;
  }
  const int64_t start_utc = NowUtc();
  task.wait_logged = false;
  RecordLastRun(task, start_utc, LastExecOfStart(task, start_utc), Monotonic());
}

void TQuilmoCronjob::RecordLastRun(TTask& task, int64_t utc, TDateTime local,
                                   std::chrono::steady_clock::time_point written_at) {
  task.last_utc = utc;
  task.lastExec = local;
  task.written_at = written_at;
  task.write_pending = true;
}

void TQuilmoCronjob::WriteSchedule() {
  std::vector<platform::TIniFile::Entry> entries;
  std::vector<TTask*> written;
  for (TTask& task : tasks) {
    if (!task.write_pending) continue;
    entries.push_back({task.name, "lastexec", DateTimeToStr(task.lastExec)});
    written.push_back(&task);
  }
  if (written.empty()) return;
  const std::string file = platform::PathToUtf8(ScheduleFile());
  // "Aufgabe A" or "Aufgaben A, B, C und 37 weitere": who is meant, in one line.
  const auto names = [&] {
    constexpr size_t kNamed = 3;
    std::string text = written.size() == 1 ? "Aufgabe " : "Aufgaben ";
    for (size_t i = 0; i < written.size() && i < kNamed; ++i) {
      text += (i == 0 ? "" : ", ") + written[i]->name;
    }
    if (written.size() > kNamed) {
      text += " und " + std::to_string(written.size() - kNamed) + " weitere";
    }
    return text;
  };
  try {
    Schedule().WriteStrings(entries);
  } catch (const platform::ProfileWriteError& e) {
    if (!schedule_failure_told_) {
      LogError(std::string(e.what()) + ": " + e.reason() + ". Der letzte Lauf (lastexec) von " +
               names() +
               " bleibt im Speicher und wird geschrieben, sobald es wieder geht; bitte Platz "
               "schaffen oder die Rechte der Datei richten.");
      schedule_failure_told_ = true;
    }
    return;
  }
  for (TTask* task : written) task->write_pending = false;
  if (schedule_failure_told_) {
    LogInfo(written.size() == 1 ? "Aufgabe " + written[0]->name +
                                      ": lastexec=" + DateTimeToStr(written[0]->lastExec) +
                                      " ist jetzt in " + file + " geschrieben"
                                : "Der letzte Lauf (lastexec) von " + names() + " ist jetzt in " +
                                      file + " geschrieben");
    schedule_failure_told_ = false;
  }
}

void TQuilmoCronjob::AimAtNextDue() {
  const int64_t now_utc = NowUtc();
  const auto now = Monotonic();
  int64_t wait = options_.tick.count();
  for (const TTask& task : tasks) {
    if (const auto due_in = WaitUntilDue(task, now_utc, now)) wait = std::min(wait, *due_in + 1);
  }
  // A task due already fires the timer at once; but when a tick fired so started nothing, a
  // check did not start what was due (an error ended the tick): that waits for the tick.
  const bool at_once = wait <= 1;
  if (at_once && aimed_at_once_ && starts_in_tick_ == 0) wait = options_.tick.count();
  aimed_at_once_ = at_once && wait <= 1;
  Timer1.FireIn(std::chrono::milliseconds(std::max<int64_t>(wait, 1)));
}

void TQuilmoCronjob::LogError(const std::string& message) {
  // The same error again within a minute (a check that fails at every tick) is counted and
  // told with the next line, not at every tick; Chronel.TXT holds it all the same.
  if (const auto admitted = failures_.Admit("Fehler: " + message, message)) {
    platform::LogErrorLine("Chronel: " + *admitted);
  }
  // Within a tick only the last error stays in Chronel.TXT: it is written once, at the end.
  pending_error_ = message;
  if (!in_tick_) WriteErrorFile();
}

void TQuilmoCronjob::WriteErrorFile() {
  if (!pending_error_) return;
  const std::string message = std::exchange(pending_error_, std::nullopt).value();
  try {
    platform::WriteTextFile(options_.dir / "Chronel.TXT", {message});
    failures_.Clear("Chronel.TXT");
  } catch (const std::exception& log_error) {
    LogFailure("Chronel.TXT", log_error.what());
  }
}

void TQuilmoCronjob::LogFailure(const std::string& kind, const std::string& line) {
  if (const auto admitted = failures_.Admit(kind, line)) {
    platform::LogLine("Chronel: " + *admitted);
  }
}

void TQuilmoCronjob::LogInfo(const std::string& message) {
  platform::LogLine("Chronel: " + message);
}

// With the program in /opt/chronel, "tools/backup.sh" runs /opt/chronel/tools/backup.sh in
// /opt/chronel/tools. A name without a directory passes an empty working directory on.
platform::StartResult TQuilmoCronjob::StartProcess(const std::string& file) {
  std::filesystem::path program = platform::PathFromUtf8(file);
  std::filesystem::path working_dir;
  const size_t end = file.find_last_of(platform::kDirectoryEnds);
  if (end != std::string::npos) {
    std::string dir = file.substr(0, end + 1);
    // A trailing separator goes, except the root's "/"; a drive's colon stays ("C:").
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == platform::kPathSeparator)) {
      dir.pop_back();
    }
    working_dir = platform::PathFromUtf8(dir);
  }
  // An empty name stays empty; joined with the directory it would name the program's folder.
  if (!program.empty() && program.is_relative()) program = options_.dir / program;
  if (working_dir.is_relative() && !working_dir.empty()) working_dir = options_.dir / working_dir;
  return platform::StartDetachedProcess(program, working_dir);
}

void TQuilmoCronjob::AppendRunLog(const std::string& line) {
  run_log_pending_ += platform::TextFileBytes({DateTimeToStr(Now()) + " " + line});
  if (!in_tick_) FlushRunLog();
}

void TQuilmoCronjob::FlushRunLog() {
  if (run_log_pending_.empty()) return;
  const std::string bytes = std::exchange(run_log_pending_, std::string());
  // The log is rotated at its own path: a link there is renamed itself, never its target.
  const std::filesystem::path file = RunLogFile();
  try {
    if (const auto stamp = platform::StampOf(file);
        stamp && stamp->size >= options_.run_log_limit) {
      // Chronel.log.1 is the newest of the older files; the oldest one is dropped.
      const auto generation = [&](uint32_t n) {
        std::filesystem::path older = file;
        older += "." + std::to_string(n);
        return older;
      };
      platform::DeleteFileIfExists(generation(options_.run_log_generations));
      std::error_code ec;
      for (uint32_t n = options_.run_log_generations; n > 1; --n) {
        std::filesystem::rename(generation(n - 1), generation(n), ec);
      }
      if (options_.run_log_generations > 0)
        std::filesystem::rename(file, generation(1), ec);
      else
        platform::DeleteFileIfExists(file);
    }
    // The lines of a tick in one append: all of them or none.
    platform::AppendToFile(file, bytes);
    failures_.Clear("Chronel.log");
  } catch (const std::exception& e) {
    LogFailure("Chronel.log", e.what());
  }
}

void TQuilmoCronjob::RunStarted(const TTask& task, int64_t pid, bool after_failure) {
  if (after_failure) {
    const std::string text = "Aufgabe " + task.name + ": " + task.Task + " startet wieder.";
    AppendRunLog(text);
    LogInfo(text);
  }
  Run run{task.name, Monotonic(), false};
  std::vector<int64_t>& beside = running_of_task_[task.name];
  for (const int64_t other : beside) runs_[other].overlapped = run.overlapped = true;
  beside.push_back(pid);
  runs_[pid] = std::move(run);
  AppendRunLog("Start " + task.name + " (Prozess " + std::to_string(pid) + "): " + task.Task);
}

void TQuilmoCronjob::RunNotStarted(const TTask& task, const std::string& reason, bool log) {
  if (!log) return;  // a lasting failure is told once, and again when it is over
  std::string text = task.Task + " kann nicht gestartet werden. " + reason;
  if (!text.empty() && text.back() != '.') text += '.';  // the system's reason may end bare
  AppendRunLog("Kein Start " + task.name + ": " + text +
               " Weitere Versuche werden erst wieder notiert, wenn die Aufgabe startet.");
  LogError("Aufgabe " + task.name + ": " + text);
}

void TQuilmoCronjob::RunsEnded(const std::vector<platform::ChildExit>& ended) {
  for (const auto& exit : ended) {
    const auto it = runs_.find(exit.pid);
    if (it == runs_.end()) continue;
    const Run& run = it->second;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Monotonic() - run.started).count();
    const std::string code = exit.exit_code == -1
                                 ? std::string("ohne Exitcode (abgebrochen)")
                                 : "mit Exitcode " + std::to_string(exit.exit_code);
    AppendRunLog("Ende " + run.task + " (Prozess " + std::to_string(exit.pid) + ") " + code +
                 " nach " + std::to_string(took / 1000) + "," + std::to_string(took % 1000 / 100) +
                 " s" + (run.overlapped ? ", neben einem weiteren Lauf derselben Aufgabe" : ""));
    if (exit.exit_code != 0)
      platform::LogErrorLine("Chronel: Aufgabe " + run.task + " endete " + code + ".");
    if (const auto running = running_of_task_.find(run.task); running != running_of_task_.end()) {
      std::erase(running->second, exit.pid);
      if (running->second.empty()) running_of_task_.erase(running);
    }
    runs_.erase(it);
  }
}

// Derived from NowUtc, so a clock given in the options drives local time as well.
TDateTime TQuilmoCronjob::Now() const { return platform::UtcToLocal(NowUtc()); }

int64_t TQuilmoCronjob::NowUtc() const {
  return options_.utc_clock ? options_.utc_clock() : platform::NowUtcMs();
}

std::chrono::steady_clock::time_point TQuilmoCronjob::Monotonic() const {
  return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
}

}  // namespace quilmo::scheduler
