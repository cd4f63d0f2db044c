// Loading the schedule, its units and the check of its tasks.
#include "scheduler/schedule.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/number.h"
#include "common/profile_text.h"
#include "common/text_codec.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/text_file.h"
#include "scheduler/change_guard.h"

namespace quilmo::scheduler {

namespace {

// The units. A unit added here is known to the check, the load's warnings, /CHECK and the
// comment atop a new schedule.conf.
constexpr TimeUnit kUnits[] = {
    {"SEK", 1000, false, "Sekunde(n)"},
    {"MIN", 60 * 1000, false, "Minute(n)"},
    {"STD", 60 * 60 * 1000, false, "Stunde(n)"},
    {"TAG", kMSecsPerDay, true, "Tag(e)"},
};

// The units' names as texts list them: "SEK, MIN, STD, TAG".
std::string UnitNames() {
  std::string out;
  for (const TimeUnit& unit : kUnits) {
    if (!out.empty()) out += ", ";
    out += unit.name;
  }
  return out;
}

// The units' plurals in lower case, as the comment atop a new file lists them:
// "sekunden/minuten/stunden/tage".
std::string UnitPlurals() {
  std::string out;
  for (const TimeUnit& unit : kUnits) {
    if (!out.empty()) out += '/';
    for (const char* c = unit.label; *c != '\0'; ++c) {
      if (*c != '(' && *c != ')') out += *c;
    }
  }
  return FoldCase(out);
}

// The commented lines that open a new schedule.conf.
std::vector<std::string> DefaultScheduleLines() {
  return {
      ";\"task\" ist der Name der auszuführenden Datei (.BAT oder anderes Scriptfile",
      ";\"delaytype\" kann folgende Werte haben : " + UnitNames(),
      ";\"intervall\" sind die Einheiten der " + UnitPlurals() + ". Erfordert eine Ganzzahl",
      ";\"lastexec\" ist der Zeitpunkt der letzten Ausführung.(Opttional, liegt dieser Zeitpunkt "
      "in der Zukunft, wird erst ab diesem Zeitpunkt mit der Ausführung begonnen",
      "; Es können beliebig viele Sektionen (Aufgaben) eingetragen werden. ACHTUNG: Die Namen der "
      "Sektionen müssen eindeutig sein",
      "",
      "WICHTIG: Nach dem Ändern der \"schedule.conf\" muss der Dienst neu gestartet werden !",
      "",
  };
}

constexpr char kEveryTick[] = "die Aufgabe läuft bei jedem Takt (alle zehn Sekunden)";

// Why the task must not run: a delaytype or an intervall that was written but cannot be
// read. Empty when both are usable (an empty unit and an interval of 0 or less are meant to
// run at every tick).
std::string Typo(const TTask& task, const std::string& intervall_text) {
  const std::string who = "Aufgabe " + task.name + ": ";
  const std::string change =
      " in schedule.conf ein und starten Sie den Dienst neu. Bis dahin läuft die Aufgabe nicht.";
  if (!task.delaytype.empty() && FindUnit(task.delaytype) == nullptr) {
    return who + "delaytype=\"" + task.delaytype + "\" ist keine der Einheiten " + UnitNames() +
           ". Tragen Sie eine davon" + change;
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
  if (!task.Task.empty()) {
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
    out.push_back(who + "delaytype ist leer, keine der Einheiten " + UnitNames() + "; " +
                  kEveryTick);
  }
  if (task.intervall <= 0) {
    out.push_back(who + "intervall=\"" + intervall_text + "\" ist keine ganze Zahl größer als 0; " +
                  kEveryTick);
  }
  return out;
}

// The tasks of the sections of `ini`, in file order, with the warnings for each; `dir` is
// the program's directory, against which task files are found.
TaskList ReadTasks(platform::TIniFile& ini, const std::filesystem::path& dir) {
  TaskList tasks;
  for (const std::string& section : ini.ReadSections()) {
    TTask task;
    task.name = section;
    task.Task = ini.ReadString(section, "task", "");
    task.lastExec = StrToDateTime(ini.ReadString(section, "lastexec", "")).value_or(TDateTime{});
    task.intervall = ini.ReadInteger(section, "intervall", 0);
    task.delaytype = ini.ReadString(section, "delaytype", "");
    // A last run before the calendar of the system's clock counts as long ago.
    constexpr int64_t kLongAgo = -(int64_t{1} << 50);
    task.last_utc = task.lastExec.days > 0 ? platform::LocalToUtc(task.lastExec) : kLongAgo;
    const std::string intervall_text = ini.ReadString(section, "intervall", "");
    task.typo = Typo(task, intervall_text);
    task.warnings = Warnings(task, intervall_text, dir);
    if (task.Task.empty()) {
      task.notes.push_back("Aufgabe " + task.name +
                           ": kein \"task\" eingetragen, sie startet nichts. Tragen Sie bei "
                           "task die Datei ein, die sie starten soll.");
    }
    // Every section of that name reads the first one's keys: the later ones are not tasks of
    // their own.
    const std::string folded = FoldCase(section);
    const auto first = std::find_if(tasks.begin(), tasks.end(),
                                    [&](const TTask& t) { return FoldCase(t.name) == folded; });
    if (first != tasks.end()) {
      task.warnings.push_back(
          "Aufgabe " + task.name + ": Der Abschnitt [" + section +
          "] steht schon einmal in "
          "schedule.conf ([" +
          first->name +
          "]); Chronel liest für beide nur den ersten. "
          "Geben Sie jedem Abschnitt einen eigenen Namen und starten Sie den Dienst neu.");
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace

std::span<const TimeUnit> Units() { return kUnits; }

const TimeUnit* FindUnit(std::string_view delaytype) {
  for (const TimeUnit& unit : kUnits) {
    if (EqualsIgnoreCase(delaytype, unit.name)) return &unit;
  }
  return nullptr;
}

TaskList LoadSchedule(const std::filesystem::path& dir, TDateTime now,
                      platform::TIniFile& schedule) {
  const std::filesystem::path file = dir / "schedule.conf";
  // A schedule that is there but cannot be read is neither empty nor replaced by the default.
  if (auto unreadable = platform::UnreadableConfMessage(file))
    throw std::runtime_error(*unreadable);
  if (!platform::FileExists(file)) {
    // The comment and the first section in one write: the file is there whole or not at all.
    ProfileText text(platform::TextFileBytes(DefaultScheduleLines()), platform::SystemCodePage());
    text.WriteMany({{"Aufgabe1", "task", ""},
                    {"Aufgabe1", "delaytype", "SEK"},
                    {"Aufgabe1", "intervall", "60"},
                    {"Aufgabe1", "lastexec", DateTimeToStr(now)}});
    platform::ReplaceFileDurably(file, text.Bytes());
  }
  return ReadTasks(schedule, dir);
}

std::optional<TDateTime> NextExecution(TDateTime last, int32_t intervall,
                                       const std::string& delaytype) {
  const TimeUnit* unit = FindUnit(delaytype);
  if (unit == nullptr) return std::nullopt;
  const int64_t msecs = DateTimeToMilliseconds(last) + int64_t{intervall} * unit->milliseconds;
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

std::optional<int64_t> TTask::DueUtc() const {
  const TimeUnit* unit = FindUnit(delaytype);
  if (!typo.empty() || unit == nullptr || intervall <= 0) return std::nullopt;
  if (!unit->keeps_time_of_day) return last_utc + int64_t{intervall} * unit->milliseconds;
  return platform::LocalToUtc(nextExec);
}

TaskCheck CheckTask(const TTask& task, int64_t now_utc) {
  using Verdict = TaskCheck::Verdict;
  if (!task.typo.empty()) return {Verdict::kTypo, task.nextExec};
  const TDateTime now = platform::UtcToLocal(now_utc);
  TDateTime next = task.nextExec;  // kept for no unit: zero, so due at every check
  bool due;
  if (const auto next_local = NextExecution(task.lastExec, task.intervall, task.delaytype)) {
    const TimeUnit& unit = *FindUnit(task.delaytype);
    if (unit.keeps_time_of_day) {
      next = *next_local;
      due = IsDue(now, next);
    } else {
      const int64_t next_utc = task.last_utc + int64_t{task.intervall} * unit.milliseconds;
      next = platform::UtcToLocal(next_utc);
      due = now_utc > next_utc;
    }
  } else {
    due = IsDue(now, next);
  }
  if (due) return {Verdict::kStart, next};
  // A lastexec in the future that came from the file is a start date.
  if (!task.written_at && task.last_utc > now_utc) return {Verdict::kStartDate, next};
  return {Verdict::kNotDue, next};
}

TDateTime LastExecOfStart(const TTask& task, int64_t start_utc) {
  const TimeUnit* unit = FindUnit(task.delaytype);
  if (unit != nullptr && unit->keeps_time_of_day &&
      platform::UtcToLocal(platform::LocalToUtc(task.nextExec)) != task.nextExec &&
      start_utc - platform::LocalToUtc(task.nextExec) < kMSecsPerDay / 24) {
    // Due at a time of day that the change to summer time skipped, the task ran at the
    // change; it keeps its time of day from the next day on.
    return task.nextExec;
  }
  return platform::UtcToLocal(start_utc);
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
  for (const auto& other : {dir / "Chronel.conf", file}) {
    if (const auto unreadable = platform::UnreadableConfMessage(other)) {
      out += *unreadable + "\nDer Dienst startet so nicht.\n";
      return 1;
    }
  }
  if (!platform::FileExists(file)) {
    out += platform::PathToUtf8(file) +
           " gibt es nicht; der Dienst legt sie beim ersten Start mit einer leeren Aufgabe an.\n";
    return 1;
  }
  platform::TIniFile ini(file);
  TaskList tasks = ReadTasks(ini, dir);
  bool warned = false;
  out += platform::PathToUtf8(file) + ": " + std::to_string(tasks.size()) + " Aufgabe(n)\n";
  for (const auto& warning : ChangeableFileWarnings(file)) {
    out += "  Warnung:        schedule.conf: " + warning + "\n";
    warned = true;
  }
  for (TTask& task : tasks) {
    out += "\n[" + task.name + "]\n";
    std::filesystem::path program = platform::PathFromUtf8(task.Task);
    if (!program.empty() && program.is_relative()) program = dir / program;
    out += "  startet:        " + (task.Task.empty() ? "(nichts)" : platform::PathToUtf8(program)) +
           "\n";
    out += "  Intervall:      " + UnitText(task) + "\n";
    out += "  zuletzt:        " +
           (task.lastExec.days > 0 ? DateTimeToStr(task.lastExec) : std::string("nie")) + "\n";
    std::string next = task.typo.empty() ? "sofort beim Start des Dienstes" : "nie";
    try {
      const auto next_local = NextExecution(task.lastExec, task.intervall, task.delaytype);
      std::optional<int64_t> due;
      if (next_local && task.intervall > 0) {
        task.nextExec = *next_local;
        due = task.DueUtc();
      }
      if (due && *due > now_utc) next = DateTimeToStr(platform::UtcToLocal(*due));
    } catch (const std::exception& e) {
      next = e.what();
      task.warnings.push_back("Aufgabe " + task.name + ": " + e.what());
    }
    out += "  nächster Start: " + next + "\n";
    for (const auto& w : task.warnings) out += "  Warnung:        " + w + "\n";
    for (const auto& n : task.notes) out += "  Hinweis:        " + n + "\n";
    warned |= !task.warnings.empty();
  }
  return warned ? 1 : 0;
}

}  // namespace quilmo::scheduler
