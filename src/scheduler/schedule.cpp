// Loading the schedule and checking its tasks.
#include "scheduler/schedule.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/number.h"
#include "common/text_codec.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/profile_file.h"
#include "platform/text_file.h"
#include "scheduler/change_guard.h"
#include "scheduler/cronjob.h"

namespace quilmo::scheduler {

const std::vector<std::string> kDefaultScheduleLines = {
    ";\"task\" ist der Name der auszuführenden Datei (.BAT oder anderes Scriptfile",
    ";\"delaytype\" kann folgende Werte haben : SEK, MIN, STD, TAG",
    ";\"intervall\" sind die Einheiten der sekunden/minuten/stunden/tage. Erfordert eine Ganzzahl",
    ";\"lastexec\" ist der Zeitpunkt der letzten Ausführung.(Opttional, liegt dieser Zeitpunkt "
    "in der Zukunft, wird erst ab diesem Zeitpunkt mit der Ausführung begonnen",
    "; Es können beliebig viele Sektionen (Aufgaben) eingetragen werden. ACHTUNG: Die Namen der "
    "Sektionen müssen eindeutig sein",
    "",
    "WICHTIG: Nach dem Ändern der \"schedule.conf\" muss der Dienst neu gestartet werden !",
    "",
};

void ClearTasks(TQuilmoCronjob& service) { service.tasks.clear(); }

namespace {

constexpr TimeUnit kUnits[] = {
    {"SEK", 1000, false, "Sekunde(n)"},
    {"MIN", 60 * 1000, false, "Minute(n)"},
    {"STD", 60 * 60 * 1000, false, "Stunde(n)"},
    {"TAG", kMSecsPerDay, true, "Tag(e)"},
};

constexpr char kEveryTick[] = "die Aufgabe läuft bei jedem Takt (alle zehn Sekunden)";

// Why the task must not run: a delaytype or an intervall that was written but cannot be
// read. Empty when both are usable (an empty unit and an interval of 0 or less are meant to
// run at every tick).
std::string Typo(const TTask& task, const std::string& intervall_text) {
  const std::string who = "Aufgabe " + task.name + ": ";
  const std::string change =
      " in schedule.conf ein und starten Sie den Dienst neu. Bis dahin läuft die Aufgabe nicht.";
  if (!task.delaytype.empty() && FindUnit(task.delaytype) == nullptr) {
    return who + "delaytype=\"" + task.delaytype +
           "\" ist keine der Einheiten SEK, MIN, STD, TAG. Tragen Sie eine davon" + change;
  }
  if (!intervall_text.empty() && !TryStrToInt(intervall_text)) {
    return who + "intervall=\"" + intervall_text +
           "\" ist keine ganze Zahl. Tragen Sie nur die Zahl (ohne Kommentar)" + change;
  }
  return {};
}

// The warnings for a section as read.
std::vector<std::string> Warnings(const TTask& task, const std::string& intervall_text,
                                  const std::filesystem::path& dir) {
  std::vector<std::string> out;
  const std::string who = "Aufgabe " + task.name + ": ";
  if (task.Task.empty()) {
    out.push_back(who + "kein \"task\" eingetragen, es wird nichts gestartet");
  } else {
    std::filesystem::path file = platform::PathFromUtf8(task.Task);
    if (file.is_relative()) file = dir / file;
    if (!platform::FileExists(file)) {
      out.push_back(who + "die Datei " + platform::PathToUtf8(file) + " gibt es nicht");
    }
    for (const auto& warning : ChangeableFileWarnings(file)) out.push_back(who + warning);
  }
  if (!task.typo.empty()) {
    out.push_back(task.typo);
    return out;
  }
  if (task.delaytype.empty()) {
    out.push_back(who + "delaytype ist leer, keine der Einheiten SEK, MIN, STD, TAG; " +
                  kEveryTick);
  }
  if (task.intervall <= 0) {
    out.push_back(who + "intervall=\"" + intervall_text + "\" ist keine ganze Zahl größer als 0; " +
                  kEveryTick);
  }
  return out;
}

}  // namespace

TaskList ReadTasks(TIniFile& ini, TQuilmoCronjob* owner, const std::filesystem::path& dir) {
  TaskList tasks;
  for (const std::string& section : ini.ReadSections()) {
    auto task = std::make_unique<TTask>(owner);
    task->name = section;
    task->Task = ini.ReadString(section, "task", "");
    task->lastExec = StrToDateTime(ini.ReadString(section, "lastexec", "")).value_or(TDateTime{});
    task->intervall = ini.ReadInteger(section, "intervall", 0);
    task->delaytype = ini.ReadString(section, "delaytype", "");
    // A last run before the calendar of the system's clock counts as long ago.
    constexpr int64_t kLongAgo = -(int64_t{1} << 50);
    task->last_utc = task->lastExec.days > 0 ? platform::LocalToUtc(task->lastExec) : kLongAgo;
    const std::string intervall_text = ini.ReadString(section, "intervall", "");
    task->typo = Typo(*task, intervall_text);
    task->warnings = Warnings(*task, intervall_text, dir);
    tasks.emplace_back(section, std::move(task));
  }
  return tasks;
}

void LoadSchedule(TQuilmoCronjob& service) {
  ClearTasks(service);
  const std::filesystem::path file = service.ScheduleFile();
  if (!platform::FileExists(file)) {
    WriteTextFile(file, kDefaultScheduleLines);
    TIniFile ini(file);
    ini.WriteString("Aufgabe1", "task", "");
    ini.WriteString("Aufgabe1", "delaytype", "SEK");
    ini.WriteString("Aufgabe1", "intervall", "60");
    ini.WriteString("Aufgabe1", "lastexec", DateTimeToStr(service.Now()));
  }
  service.tasks = ReadTasks(service.ReopenSchedule(), &service, service.ProgramDir());
}

const TimeUnit* FindUnit(std::string_view delaytype) {
  for (const TimeUnit& unit : kUnits) {
    if (EqualsIgnoreCase(delaytype, unit.name)) return &unit;
  }
  return nullptr;
}

std::optional<int64_t> UnitMilliseconds(const std::string& delaytype) {
  const TimeUnit* unit = FindUnit(delaytype);
  if (unit == nullptr) return std::nullopt;
  return unit->milliseconds;
}

std::optional<TDateTime> NextExecution(TDateTime last, int32_t intervall,
                                       const std::string& delaytype) {
  const auto unit_ms = UnitMilliseconds(delaytype);
  if (!unit_ms) return std::nullopt;
  const int64_t msecs = DateTimeToMilliseconds(last) + int64_t{intervall} * *unit_ms;
  if (msecs < kMSecsPerDay) {  // before 1 January of year 1
    throw std::runtime_error("'" + std::to_string(msecs / kMSecsPerDay) + "." +
                             std::to_string(msecs % kMSecsPerDay) +
                             "' ist kein gültiger Zeitstempel");
  }
  return MillisecondsToDateTime(msecs);
}

bool IsDue(TDateTime now, TDateTime next) {
  const int64_t now_ms = DateTimeToMilliseconds(now);
  const int64_t next_ms = DateTimeToMilliseconds(next);
  if (now_ms / kMSecsPerDay == next_ms / kMSecsPerDay) return now_ms > next_ms;
  return now.days > next.days;
}

namespace {

// Whether the unit counts real elapsed time: everything but days, which keep the time of day.
bool ElapsedUnit(const std::string& delaytype) {
  const TimeUnit* unit = FindUnit(delaytype);
  return unit != nullptr && !unit->keeps_time_of_day;
}

}  // namespace

std::optional<int64_t> TTask::DueUtc() const {
  const auto unit_ms = UnitMilliseconds(delaytype);
  if (!typo.empty() || !unit_ms || intervall <= 0) return std::nullopt;
  if (ElapsedUnit(delaytype)) return last_utc + int64_t{intervall} * *unit_ms;
  return platform::LocalToUtc(nextExec);
}

bool TTask::WritePending() {
  if (!write_pending) return true;
  TQuilmoCronjob& service = *parentservice;
  try {
    service.Schedule().WriteString(name, "lastexec", DateTimeToStr(lastExec));
    write_pending = false;
    if (write_failure_logged) {
      service.LogInfo("Aufgabe " + name + ": lastexec=" + DateTimeToStr(lastExec) +
                      " ist jetzt in " + platform::PathToUtf8(service.ScheduleFile()) +
                      " geschrieben");
    }
    write_failure_logged = false;
  } catch (const std::exception& e) {
    if (!write_failure_logged) service.LogError(e.what());
    write_failure_logged = true;
  }
  return !write_pending;
}

void TTask::ExecuteTask() {
  TQuilmoCronjob& service = *parentservice;
  service.Timer1.SetEnabled(false);
  struct ReArm {
    platform::TTimer& timer;
    ~ReArm() { timer.SetEnabled(true); }
  } rearm{service.Timer1};
  if (!typo.empty()) return;  // said once when the schedule was loaded

  WritePending();
  const int64_t now_utc = service.NowUtc();
  const TDateTime now = platform::UtcToLocal(now_utc);
  bool due;
  if (auto next = NextExecution(lastExec, intervall, delaytype)) {
    if (ElapsedUnit(delaytype)) {
      const int64_t next_utc = last_utc + int64_t{intervall} * *UnitMilliseconds(delaytype);
      nextExec = platform::UtcToLocal(next_utc);
      due = now_utc > next_utc;
    } else {
      nextExec = *next;
      due = IsDue(now, nextExec);
    }
  } else {
    due = IsDue(now, nextExec);
  }
  if (!due) {
    if (!written_at && last_utc > now_utc && !wait_logged) {
      // A lastexec in the future that came from the file is a start date.
      service.LogInfo("Aufgabe " + name + ": lastexec=" + DateTimeToStr(lastExec) +
                      " liegt in der Zukunft; die Aufgabe wartet bis " + DateTimeToStr(nextExec));
      wait_logged = true;
    }
    return;
  }

  if (!platform::SetCurrentDir(service.ProgramDir()))
    throw std::runtime_error(std::strerror(errno));
  const platform::StartResult started = service.StartProcess(Task);
  if (started.started) {
    service.RunStarted(*this, started.pid, start_failure_logged);
    start_failure_logged = false;
  } else if (!Task.empty()) {
    service.RunNotStarted(*this, platform::StartErrorText(started.error), !start_failure_logged);
    start_failure_logged = true;
  }
  const int64_t start_utc = service.NowUtc();
  last_utc = start_utc;
  lastExec = platform::UtcToLocal(start_utc);
  const TimeUnit* unit = FindUnit(delaytype);
  if (unit != nullptr && unit->keeps_time_of_day &&
      platform::UtcToLocal(platform::LocalToUtc(nextExec)) != nextExec &&
      start_utc - platform::LocalToUtc(nextExec) < kMSecsPerDay / 24) {
    // Due at a time of day that the change to summer time skipped, the task ran at the
    // change; it keeps its time of day from the next day on.
    lastExec = nextExec;
  }
  written_at = service.Monotonic();
  wait_logged = false;
  write_pending = true;
  WritePending();
}

namespace {

std::string UnitText(const TTask& task) {
  if (!task.typo.empty()) return "nie (Tippfehler, siehe Warnung)";
  const TimeUnit* unit = FindUnit(task.delaytype);
  if (unit == nullptr || task.intervall <= 0) return "bei jedem Takt (alle zehn Sekunden)";
  return "alle " + std::to_string(task.intervall) + " " + unit->label + " (" + unit->name + ", " +
         std::to_string(task.intervall) + ")" +
         (unit->keeps_time_of_day ? ", zur selben Uhrzeit" : "");
}

}  // namespace

int CheckSchedule(const std::filesystem::path& dir, int64_t now_utc, std::string& out) {
  const std::filesystem::path file = dir / "schedule.conf";
  if (!platform::FileExists(file)) {
    out += platform::PathToUtf8(file) +
           " gibt es nicht; der Dienst legt sie beim ersten Start mit einer leeren Aufgabe an.\n";
    return 1;
  }
  TIniFile ini(file);
  const TaskList tasks = ReadTasks(ini, nullptr, dir);
  bool warned = false;
  out += platform::PathToUtf8(file) + ": " + std::to_string(tasks.size()) + " Aufgabe(n)\n";
  for (const auto& warning : ChangeableFileWarnings(file)) {
    out += "  Warnung:        schedule.conf: " + warning + "\n";
    warned = true;
  }
  for (const auto& [section, task] : tasks) {
    out += "\n[" + section + "]\n";
    std::filesystem::path program = platform::PathFromUtf8(task->Task);
    if (!program.empty() && program.is_relative()) program = dir / program;
    out +=
        "  startet:        " + (task->Task.empty() ? "(nichts)" : platform::PathToUtf8(program)) +
        "\n";
    out += "  Intervall:      " + UnitText(*task) + "\n";
    out += "  zuletzt:        " +
           (task->lastExec.days > 0 ? DateTimeToStr(task->lastExec) : std::string("nie")) + "\n";
    std::string next = task->typo.empty() ? "beim ersten Takt" : "nie";
    try {
      const auto next_local = NextExecution(task->lastExec, task->intervall, task->delaytype);
      std::optional<int64_t> due;
      if (next_local && task->intervall > 0) {
        task->nextExec = *next_local;
        due = task->DueUtc();
      }
      if (due && *due > now_utc) next = DateTimeToStr(platform::UtcToLocal(*due));
    } catch (const std::exception& e) {
      next = e.what();
      task->warnings.push_back("Aufgabe " + section + ": " + e.what());
    }
    out += "  nächster Start: " + next + "\n";
    for (const auto& w : task->warnings) out += "  Warnung:        " + w + "\n";
    warned |= !task->warnings.empty();
  }
  return warned ? 1 : 0;
}

}  // namespace quilmo::scheduler
