// Loading the schedule and checking its tasks.
#include "scheduler/schedule.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/profile_file.h"
#include "platform/text_file.h"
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
  TIniFile& ini = service.ReopenSchedule();
  for (const std::string& section : ini.ReadSections()) {
    auto task = std::make_unique<TTask>(&service);
    task->name = section;
    task->Task = ini.ReadString(section, "task", "");
    task->lastExec = StrToDateTime(ini.ReadString(section, "lastexec", "")).value_or(TDateTime{});
    task->intervall = ini.ReadInteger(section, "intervall", 0);
    task->delaytype = ini.ReadString(section, "delaytype", "");
    service.tasks.emplace_back(section, std::move(task));
  }
}

std::optional<TDateTime> NextExecution(TDateTime last, int32_t intervall,
                                       const std::string& delaytype) {
  int64_t unit_ms;
  if (delaytype == "SEK") {
    unit_ms = 1000;
  } else if (delaytype == "MIN") {
    unit_ms = 60 * 1000;
  } else if (delaytype == "STD") {
    unit_ms = 60 * 60 * 1000;
  } else if (delaytype == "TAG") {
    unit_ms = 24 * 60 * 60 * 1000;
  } else {
    return std::nullopt;
  }
  const int64_t msecs = DateTimeToMilliseconds(last) + int64_t{intervall} * unit_ms;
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

void TTask::ExecuteTask() {
  TQuilmoCronjob& service = *parentservice;
  TIniFile& ini = service.Schedule();
  service.Timer1.SetEnabled(false);
  struct ReArm {
    platform::TTimer& timer;
    ~ReArm() { timer.SetEnabled(true); }
  } rearm{service.Timer1};

  if (auto next = NextExecution(lastExec, intervall, delaytype)) nextExec = *next;
  if (!IsDue(service.Now(), nextExec)) return;

  if (!platform::SetCurrentDir(service.ProgramDir()))
    throw std::runtime_error(std::strerror(errno));
  int error = 0;
  if (service.StartProcess(Task, &error)) {
    start_failure_logged = false;
  } else if (!Task.empty() && !start_failure_logged) {
    service.LogError("Aufgabe " + name + ": " + Task + " kann nicht gestartet werden. " +
                     platform::StartErrorText(error));
    start_failure_logged = true;
  }
  try {
    ini.WriteString(name, "lastexec", DateTimeToStr(service.Now()));
    write_failure_logged = false;
  } catch (const std::exception& e) {
    if (!write_failure_logged) service.LogError(e.what());
    write_failure_logged = true;
  }
  lastExec = service.Now();
}

}  // namespace quilmo::scheduler
