#include "scheduler/cronjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "platform/clock.h"
#include "platform/exit_error.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/system_error.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace quilmo::scheduler {
namespace {

using namespace std::chrono_literals;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

// Local time as a practice in Germany has it, with both daylight-saving changes.
void UseBerlinTime() {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
}

// The clocks a test sets: the wall clock as UTC milliseconds, and the monotonic clock,
// which goes on with the wall clock unless the wall clock steps.
struct TestClocks {
  int64_t utc = 0;
  int64_t monotonic = 0;
  void Advance(int64_t ms) {
    utc += ms;
    monotonic += ms;
  }
  void SetLocal(TDateTime local) { Advance(platform::LocalToUtc(local) - utc); }
};

// The service with clocks the test sets and process starts that are only recorded. With
// `local`, the wall clock is the local time it points to.
class TestCronjob : public TQuilmoCronjob {
 public:
  TestCronjob(asio::io_context& io, const std::filesystem::path& dir, TestClocks* clocks,
              TDateTime* local = nullptr)
      : TQuilmoCronjob(io, MakeOptions(dir, clocks, local)), local_(local) {}
  platform::StartResult StartProcess(const std::string& file) override {
    started.push_back(file);
    if (local_ != nullptr) {
      started_at.push_back(*local_);
      *local_ = IncMilliseconds(*local_, start_takes_ms);
    }
    return {true, 0, next_pid++};
  }
  std::vector<std::string> started;
  std::vector<TDateTime> started_at;  // the local time of each start, with `local`
  int64_t next_pid = 1000;
  int64_t start_takes_ms = 0;  // how long a start takes, on the local clock

 private:
  static Options MakeOptions(const std::filesystem::path& dir, TestClocks* clocks,
                             TDateTime* local) {
    Options o;
    o.dir = dir;
    o.utc_clock = [clocks, local] {
      if (local != nullptr) clocks->SetLocal(*local);
      return clocks->utc;
    };
    o.monotonic = [clocks, local] {
      if (local != nullptr) clocks->SetLocal(*local);
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clocks->monotonic));
    };
    return o;
  }
  TDateTime* local_;
};

class CronjobTest : public ::testing::Test {
 protected:
  void SetUp() override { UseBerlinTime(); }
  std::unique_ptr<TestCronjob> Create(const std::string& schedule) {
    dir_.Write("schedule.conf", schedule);
    return std::make_unique<TestCronjob>(io_, dir_.path(), &clocks_, &now_);
  }
  asio::io_context io_;
  test::TempDir dir_;
  TestClocks clocks_;
  TDateTime now_ = At(2026, 12, 12, 10, 0, 0);
};

TEST_F(CronjobTest, WritesTheDefaultScheduleWhenNoneExists) {
  TestCronjob service(io_, dir_.path(), &clocks_, &now_);
  const std::string expected =
      ";\"task\" ist der Name der auszuführenden Datei (.BAT oder anderes Scriptfile\r\n"
      ";\"delaytype\" kann folgende Werte haben : SEK, MIN, STD, TAG\r\n"
      ";\"intervall\" sind die Einheiten der sekunden/minuten/stunden/tage. Erfordert eine "
      "Ganzzahl\r\n"
      ";\"lastexec\" ist der Zeitpunkt der letzten Ausführung.(Opttional, liegt dieser Zeitpunkt "
      "in der Zukunft, wird erst ab diesem Zeitpunkt mit der Ausführung begonnen\r\n"
      "; Es können beliebig viele Sektionen (Aufgaben) eingetragen werden. ACHTUNG: Die Namen der "
      "Sektionen müssen eindeutig sein\r\n"
      "\r\n"
      "WICHTIG: Nach dem Ändern der \"schedule.conf\" muss der Dienst neu gestartet werden !\r\n"
      "\r\n"
      "[Aufgabe1]\r\n"
      "task=\r\n"
      "delaytype=SEK\r\n"
      "intervall=60\r\n"
      "lastexec=12.12.2026 10:00:00\r\n";
  EXPECT_EQ(dir_.Read("schedule.conf"), expected);
  ASSERT_EQ(service.tasks.size(), 1u);
  const TTask& task = service.tasks[0];
  EXPECT_EQ(task.name, "Aufgabe1");
  EXPECT_EQ(task.Task, "");
  EXPECT_EQ(task.delaytype, "SEK");
  EXPECT_EQ(task.intervall, 60);
  EXPECT_EQ(task.lastExec, now_);
  EXPECT_EQ(task.nextExec, TDateTime{});
  // The template task starts nothing: /CHECK tells so as a note and passes.
  std::string report;
  EXPECT_EQ(CheckSchedule(dir_.path(), platform::LocalToUtc(now_), report), 0) << report;
  EXPECT_NE(report.find("Hinweis:        Aufgabe Aufgabe1: kein \"task\""), std::string::npos)
      << report;
}

// The start log warns of a section name given twice and notes a section without a task.
TEST_F(CronjobTest, StartLogWarnsOfASectionNameGivenTwice) {
  dir_.Write("a.sh", "#!/bin/sh\n");
  auto service = Create(
      "[Sicherung]\r\ntask=a.sh\r\ndelaytype=TAG\r\nintervall=1\r\n"
      "[Leer]\r\ndelaytype=TAG\r\nintervall=1\r\n"
      "[sicherung]\r\ntask=b.sh\r\ndelaytype=TAG\r\nintervall=1\r\n");
  ::testing::internal::CaptureStderr();
  service->ServiceExecute(io_);
  service->ServiceStopped();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Warnung: Aufgabe sicherung: Der Abschnitt [sicherung] steht schon einmal "
                     "in schedule.conf ([Sicherung])"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Hinweis: Aufgabe Leer: kein \"task\" eingetragen"), std::string::npos) << log;
  EXPECT_EQ(log.find("Warnung: Aufgabe Leer"), std::string::npos) << log;
  EXPECT_EQ(log.find("Warnung: Aufgabe Sicherung"), std::string::npos) << log;
}

TEST_F(CronjobTest, LoadsOneTaskPerSectionInFileOrder) {
  const std::string schedule =
      "[Zweite]\r\nTASK=\"/opt/b.sh\"\r\ndelaytype=min\r\nintervall=0x3C\r\n"
      "lastexec=12.12.2026 09:30:15\r\n"
      "[erste]\r\nintervall=zehn\r\nlastexec=2026-12-12 09:30:15\r\n"
      "[Dritte]\r\nintervall=$10\r\nlastexec=11.12.2026\r\n";
  auto service = Create(schedule);
  ASSERT_EQ(service->tasks.size(), 3u);
  const TTask& b = service->tasks[0];
  EXPECT_EQ(b.name, "Zweite");
  EXPECT_EQ(b.Task, "/opt/b.sh");
  EXPECT_EQ(b.delaytype, "min");  // stored unchanged
  EXPECT_EQ(b.intervall, 60);
  EXPECT_EQ(b.lastExec, At(2026, 12, 12, 9, 30, 15));
  const TTask& a = service->tasks[1];
  EXPECT_EQ(a.name, "erste");
  EXPECT_EQ(a.intervall, 0);
  EXPECT_EQ(a.lastExec, TDateTime{});  // another format reads as the zero date-time
  EXPECT_EQ(service->tasks[2].intervall, 16);
  EXPECT_EQ(service->tasks[2].lastExec, At(2026, 12, 11));
  EXPECT_EQ(dir_.Read("schedule.conf"), schedule);  // loading never rewrites the file

  dir_.Write("schedule.conf", "; nur Kommentar\r\n");
  service->ServiceStart();  // every start reloads the schedule
  EXPECT_TRUE(service->tasks.empty());
  EXPECT_EQ(dir_.Read("schedule.conf"), "; nur Kommentar\r\n");
}

TEST(ScheduleTest, NextExecutionAddsExactMilliseconds) {
  const TDateTime last = At(2026, 12, 12, 10, 0, 0, 0);
  const struct {
    std::string delaytype;
    int32_t intervall;
    std::optional<TDateTime> expected;
  } kCases[] = {
      {"SEK", 60, At(2026, 12, 12, 10, 1, 0)},
      {"MIN", 90, At(2026, 12, 12, 11, 30, 0)},
      {"STD", 24, At(2026, 12, 13, 10, 0, 0)},
      {"TAG", 1, At(2026, 12, 13, 10, 0, 0)},
      {"TAG", -2, At(2026, 12, 10, 10, 0, 0)},
      {"SEK", 0, last},
      {"sek", 60, At(2026, 12, 12, 10, 1, 0)},  // units match without regard to case
      {"Tag", 1, At(2026, 12, 13, 10, 0, 0)},
      {"", 60, std::nullopt},
      {"TAGE", 1, std::nullopt},
      {"DAY", 1, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.delaytype + " " + std::to_string(c.intervall));
    const auto next = NextExecution(last, c.intervall, c.delaytype);
    ASSERT_EQ(next.has_value(), c.expected.has_value());
    if (next) {
      EXPECT_EQ(DateTimeToMilliseconds(*next), DateTimeToMilliseconds(*c.expected));
    }
  }
  EXPECT_THROW(NextExecution(TDateTime{}, INT32_MIN, "TAG"), std::runtime_error);
}

TEST(ScheduleTest, DueOnlyAfterTheMillisecond) {
  const TDateTime next = At(2026, 12, 12, 10, 1, 0, 0);
  EXPECT_FALSE(IsDue(At(2026, 12, 12, 10, 1, 0, 0), next));
  EXPECT_TRUE(IsDue(At(2026, 12, 12, 10, 1, 0, 1), next));
  EXPECT_FALSE(IsDue(At(2026, 12, 12, 10, 0, 59, 999), next));
  EXPECT_TRUE(IsDue(At(2026, 12, 13), next));
  EXPECT_FALSE(IsDue(At(2026, 12, 11, 23), next));
  EXPECT_TRUE(IsDue(At(2026, 12, 12), TDateTime{}));
}

TEST_F(CronjobTest, RunsDueTasksAndRecordsTheStart) {
  auto service = Create(
      "[Minute]\r\ntask=/opt/minute.sh\r\ndelaytype=SEK\r\nintervall=60\r\n"
      "lastexec=12.12.2026 10:00:00\r\n"
      "[Immer]\r\ntask=immer.sh\r\ndelaytype=\r\nintervall=5\r\n"
      "[Zukunft]\r\ntask=z.sh\r\ndelaytype=TAG\r\nintervall=1\r\nlastexec=13.12.2026 10:00:00\r\n");

  now_ = At(2026, 12, 12, 10, 1, 0, 0);
  service->Timer1Timer();
  EXPECT_EQ(service->started, std::vector<std::string>{"immer.sh"});  // minute not yet due

  // The minute falls due a millisecond later: it starts then; the task of every tick does
  // not start twice within a tick.
  now_ = At(2026, 12, 12, 10, 1, 0, 1);
  service->Timer1Timer();
  EXPECT_EQ(service->started, (std::vector<std::string>{"immer.sh", "/opt/minute.sh"}));
  const TTask& minute = service->tasks[0];
  EXPECT_EQ(minute.lastExec, now_);
  EXPECT_EQ(minute.nextExec, At(2026, 12, 12, 10, 1, 0));
  const std::string file = dir_.Read("schedule.conf");
  EXPECT_NE(file.find("[Minute]\r\ntask=/opt/minute.sh\r\ndelaytype=SEK\r\nintervall=60\r\n"
                      "lastexec=12.12.2026 10:01:00\r\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("[Immer]\r\ntask=immer.sh\r\ndelaytype=\r\nintervall=5\r\n"
                      "lastexec=12.12.2026 10:01:00\r\n[Zukunft]"),
            std::string::npos)
      << file;

  // A last run in the future counts one interval from there.
  now_ = At(2026, 12, 14, 10, 0, 0, 0);
  service->started.clear();
  service->Timer1Timer();
  EXPECT_EQ(service->started, (std::vector<std::string>{"/opt/minute.sh", "immer.sh"}));
  now_ = At(2026, 12, 14, 10, 0, 0, 1);
  service->Timer1Timer();
  EXPECT_EQ(service->started.back(), "z.sh");
  EXPECT_TRUE(service->Timer1.Enabled());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Chronel.TXT"));
}

TEST_F(CronjobTest, ZeroOrNegativeIntervalRunsAtEveryTick) {
  auto service = Create(
      "[Null]\r\ntask=a\r\ndelaytype=SEK\r\nintervall=0\r\n"
      "[Minus]\r\ntask=b\r\ndelaytype=MIN\r\nintervall=-3\r\n");
  for (int tick = 0; tick < 3; ++tick) {
    now_ = IncMilliseconds(now_, 10000);
    service->Timer1Timer();
  }
  EXPECT_EQ(service->started.size(), 6u);
}

TEST_F(CronjobTest, AnErrorEndsTheTickAndIsTheOnlyLogLine) {
  dir_.Write("Chronel.TXT", "alte Zeile\r\nnoch eine\r\n");
  auto service = Create(
      "[Eins]\r\ntask=eins\r\ndelaytype=SEK\r\nintervall=1\r\n"
      "[Zwei]\r\ntask=zwei\r\ndelaytype=TAG\r\nintervall=-2147483648\r\n"
      "[Drei]\r\ntask=drei\r\ndelaytype=SEK\r\nintervall=1\r\n");
  service->Timer1Timer();
  EXPECT_EQ(service->started, std::vector<std::string>{"eins"});
  const std::string log = dir_.Read("Chronel.TXT");
  EXPECT_TRUE(log.ends_with("' ist kein gültiger Zeitstempel\r\n")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_TRUE(service->Timer1.Enabled());  // re-armed although the check failed
}

TEST_F(CronjobTest, UnwritableScheduleKeepsTheIntervalAndIsLoggedOnce) {
  auto service = Create(
      "[Eins]\r\ntask=eins\r\ndelaytype=SEK\r\nintervall=60\r\n"
      "[Zwei]\r\ntask=zwei\r\ndelaytype=SEK\r\nintervall=60\r\n");
  const std::filesystem::path file = dir_ / "schedule.conf";
  const std::string before = dir_.Read("schedule.conf");
  const std::string refused = "In " + file.string() +
                              " kann nicht geschrieben werden: Permission denied. Der letzte Lauf "
                              "(lastexec) von Aufgaben Eins, Zwei bleibt im Speicher und wird "
                              "geschrieben, sobald es wieder geht; bitte Platz schaffen oder die "
                              "Rechte der Datei richten.\r\n";
  ::chmod(file.c_str(), 0444);  // refused for the administrator too

  service->Timer1Timer();
  // Both started: the failed write ends no tick, and each start is kept in memory.
  EXPECT_EQ(service->started, (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_EQ(service->tasks[0].lastExec, now_);
  EXPECT_EQ(dir_.Read("Chronel.TXT"), refused);
  std::filesystem::remove(dir_ / "Chronel.TXT");

  // A minute of ticks: the interval holds, and the lasting failure is not logged again.
  for (int tick = 0; tick < 6; ++tick) {
    now_ = IncMilliseconds(now_, 10000);
    service->Timer1Timer();
  }
  EXPECT_EQ(service->started.size(), 2u);
  now_ = IncMilliseconds(now_, 1000);
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Chronel.TXT"));
  EXPECT_EQ(dir_.Read("schedule.conf"), before);

  // Writable again: the start is recorded; a new failure after that is logged again.
  ::chmod(file.c_str(), 0644);
  now_ = IncMilliseconds(now_, 61000);
  service->Timer1Timer();
  EXPECT_NE(dir_.Read("schedule.conf").find("lastexec=" + DateTimeToStr(now_)), std::string::npos);
  ::chmod(file.c_str(), 0444);
  now_ = IncMilliseconds(now_, 61000);
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 8u);
  EXPECT_EQ(dir_.Read("Chronel.TXT"), refused);
}

// A run log that cannot be written (a directory in its place) is told at a rate a person can
// read: one line a minute, with the count of failures since the last one; the tasks run.
TEST_F(CronjobTest, LogFailuresAreToldOnceAMinuteWithACount) {
  std::filesystem::create_directory(dir_ / "Chronel.log");
  auto service = Create(
      "[Immer]\r\ntask=immer.sh\r\n"
      "[Kaputt]\r\ntask=k.sh\r\ndelaytype=TAG\r\nintervall=-2147483648\r\n");
  ::testing::internal::CaptureStderr();
  for (int tick = 0; tick < 18; ++tick) {  // three minutes
    service->Timer1Timer();
    now_ = IncMilliseconds(now_, 10000);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(service->started.size(), 18u);
  const std::string line = "Chronel.log\" kann nicht geschrieben werden";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << log;
  EXPECT_NE(log.find("(seit der letzten Meldung 6-mal)"), std::string::npos) << log;
  // A check that fails at every tick, the same: three lines, and Chronel.TXT holds it.
  const std::string error = "ist kein gültiger Zeitstempel";
  size_t errors = 0;
  for (size_t at = log.find(error); at != std::string::npos; at = log.find(error, at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 3u) << log;
  EXPECT_NE(dir_.Read("Chronel.TXT").find(error), std::string::npos);
}

TEST_F(CronjobTest, FailedRenameIsLoggedAndTheStartKept) {
  auto service = Create("[Eins]\r\ntask=eins\r\ndelaytype=SEK\r\nintervall=60\r\n");
  platform::FailNextRenamesForTesting(1);
  service->Timer1Timer();
  EXPECT_EQ(service->started, std::vector<std::string>{"eins"});
  EXPECT_EQ(service->tasks[0].lastExec, now_);
  EXPECT_EQ(dir_.Read("Chronel.TXT"),
            "In " + (dir_ / "schedule.conf").string() +
                " kann nicht geschrieben werden: No space left on device. Der letzte Lauf "
                "(lastexec) von Aufgabe Eins bleibt im Speicher und wird geschrieben, sobald es "
                "wieder geht; bitte Platz schaffen oder die Rechte der Datei richten.\r\n");
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 1u);
}

TEST_F(CronjobTest, ServiceNamesFromChronelConf) {
  const struct {
    const char* name;
    std::string conf;
    std::string service_name;
    std::string display_name;
  } kCases[] = {
      {"no file", "", "QuilmoCronjob", "Quilmo-Cronjob"},
      {"servicename", "servicename=2\r\n", "QuilmoCronjob2", "QuilmoCronjob2"},
      {"prefix trimmed", "ServicenamePrefix=  Praxis \t\r\n", "PraxisQuilmoCronjob",
       "PraxisQuilmoCronjob"},
      {"prefix of blanks only", "ServicenamePrefix=   \r\n", "QuilmoCronjob", "QuilmoCronjob"},
      {"quotes and capitals", "SERVICENAME=\"X\"\r\n", "QuilmoCronjobX", "QuilmoCronjobX"},
      {"blank before =", "servicename =X\r\n", "QuilmoCronjob", "Quilmo-Cronjob"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.Write("Chronel.conf", c.conf);
    TestCronjob service(io_, dir_.path(), &clocks_, &now_);
    EXPECT_EQ(service.Name, c.service_name);
    EXPECT_EQ(service.DisplayName, c.display_name);
    // On Linux the commands name the systemd unit, which is named after the service name.
    EXPECT_EQ(dir_.Read("HowToStart.txt"),
              "Starten des Dienstes:\r\nsystemctl start " + c.service_name +
                  "\r\n\r\nStopen des Dienstes:\r\nsystemctl stop " + c.service_name + "\r\n");
  }
}

TEST_F(CronjobTest, ScriptsAreKeptUntilUninstallAndBadNamesStopEverything) {
  TestCronjob first(io_, dir_.path(), &clocks_, &now_);
  EXPECT_EQ(dir_.Read("ChronelStart.bat"), "systemctl start QuilmoCronjob\r\n");
  EXPECT_EQ(dir_.Read("ChronelStop.bat"), "systemctl stop QuilmoCronjob\r\n");
  dir_.Write("Chronel.conf", "servicename=2\r\n");
  TestCronjob renamed(io_, dir_.path(), &clocks_, &now_);
  EXPECT_EQ(dir_.Read("ChronelStart.bat"), "systemctl start QuilmoCronjob\r\n");  // left as it was
  renamed.ServiceBeforeUninstall();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ChronelStart.bat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ChronelStop.bat"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "HowToStart.txt"));

  test::TempDir other;
  for (const std::string conf : {"servicename=a-b\r\n", "servicename=mit blank\r\n"}) {
    SCOPED_TRACE(conf);
    other.Write("Chronel.conf", conf);
    try {
      TestCronjob bad(io_, other.path(), &clocks_, &now_);
      ADD_FAILURE() << "created";
    } catch (const platform::ExitError& e) {
      EXPECT_NE(std::string(e.what()).find("ist kein gültiger Komponentenname"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(other / "ChronelStart.bat"));
    EXPECT_FALSE(std::filesystem::exists(other / "schedule.conf"));
  }
}

TEST_F(CronjobTest, StartsRealScriptsInTheirDirectory) {
  TQuilmoCronjob::Options options;
  options.dir = dir_.path();
  const std::string script = "#!/bin/sh\npwd > \"$(dirname \"$0\")/ran-in.txt\"\n";
  dir_.Write("jobs/exec.sh", script);
  ::chmod((dir_ / "jobs/exec.sh").c_str(), 0755);
  dir_.Write("jobs/plain.sh", "pwd > plain-ran-in.txt\n");  // not executable: run by /bin/sh
  dir_.Write("schedule.conf", "[A]\r\ntask=" + (dir_ / "jobs/exec.sh").string() +
                                  "\r\ndelaytype=SEK\r\nintervall=0\r\n"
                                  "[B]\r\ntask=jobs/plain.sh\r\ndelaytype=SEK\r\nintervall=0\r\n"
                                  "[C]\r\ntask=fehlt.sh\r\ndelaytype=SEK\r\nintervall=0\r\n");
  TQuilmoCronjob service(io_, options);
  const platform::StartResult missing = service.StartProcess("fehlt.sh");
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error, 0);
  service.Timer1Timer();
  // The shell creates the file before pwd writes its line: wait for the whole line.
  auto wait_for = [&](const char* name) {
    std::string line;
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(dir_ / "jobs" / name)) {
        line = dir_.Read(std::string("jobs/") + name);
        if (line.ends_with('\n')) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return line;
  };
  const std::string jobs = std::filesystem::canonical(dir_ / "jobs").string();
  EXPECT_EQ(wait_for("ran-in.txt"), jobs + "\n");
  EXPECT_EQ(wait_for("plain-ran-in.txt"), jobs + "\n");
  // A task that cannot start still records its run, and is logged with the system's reason,
  // once while the failure lasts.
  EXPECT_NE(service.tasks[2].lastExec, TDateTime{});
  EXPECT_EQ(dir_.Read("Chronel.TXT"), "Aufgabe C: fehlt.sh kann nicht gestartet werden. " +
                                          platform::SystemErrorText(ENOENT) + ".\r\n");
  std::filesystem::remove(dir_ / "Chronel.TXT");
  service.ExecuteTask(service.tasks[2]);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Chronel.TXT"));
}

// Local date-times in Berlin as UTC instants, for the tables below.
int64_t Utc(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return platform::LocalToUtc(At(y, mo, d, h, mi, s));
}

TEST(LocalTimeTest, RepeatedAndSkippedHours) {
  UseBerlinTime();
  constexpr int64_t kHour = 3600 * 1000;
  // 29 March 2026: 02:00 CET becomes 03:00 CEST. 25 October 2026: 03:00 CEST becomes 02:00 CET.
  const int64_t spring = Utc(2026, 3, 29, 1, 59, 59) + 1000;  // the change
  EXPECT_EQ(platform::UtcToLocal(spring), At(2026, 3, 29, 3));
  EXPECT_EQ(Utc(2026, 3, 29, 2, 30), spring);  // a skipped reading names the change
  EXPECT_EQ(Utc(2026, 3, 29, 3), spring);
  const int64_t first = Utc(2026, 10, 25, 2, 30);  // the earlier of the two
  EXPECT_EQ(platform::UtcToLocal(first), At(2026, 10, 25, 2, 30));
  EXPECT_EQ(platform::UtcToLocal(first + kHour), At(2026, 10, 25, 2, 30));
  EXPECT_EQ(Utc(2026, 10, 25, 1, 30) + kHour, first);
  EXPECT_EQ(Utc(2026, 10, 25, 3, 30) - 2 * kHour, first);
}

// Intervals in SEK, MIN and STD are real elapsed time across both changes; TAG keeps the
// wall-clock time of day. Each case: a task's last run, then the instants of the next starts
// when the runner is called as its timer is aimed.
TEST_F(CronjobTest, DaylightSavingNeitherDoublesNorLosesRuns) {
  constexpr int64_t kMin = 60 * 1000;
  constexpr int64_t kHour = 60 * kMin;
  const struct {
    const char* name;
    const char* unit;
    int intervall;
    int64_t last;                 // lastexec, as an instant
    std::vector<int64_t> starts;  // the next starts, at the second after each due moment
  } kCases[] = {
      {"hourly into summer time",
       "STD",
       1,
       Utc(2026, 3, 29, 0, 58),
       {Utc(2026, 3, 29, 1, 58), Utc(2026, 3, 29, 1, 58) + kHour,
        Utc(2026, 3, 29, 1, 58) + 2 * kHour}},
      {"half-hourly into summer time",
       "MIN",
       30,
       Utc(2026, 3, 29, 1, 45),
       {Utc(2026, 3, 29, 1, 45) + 30 * kMin, Utc(2026, 3, 29, 1, 45) + 60 * kMin}},
      {"hourly into winter time",
       "STD",
       1,
       Utc(2026, 10, 25, 1, 10),
       {Utc(2026, 10, 25, 2, 10), Utc(2026, 10, 25, 2, 10) + kHour,
        Utc(2026, 10, 25, 2, 10) + 2 * kHour}},
      {"half-hourly into winter time",
       "MIN",
       30,
       Utc(2026, 10, 25, 2, 0),
       {Utc(2026, 10, 25, 2, 30), Utc(2026, 10, 25, 2, 0) + 60 * kMin,
        Utc(2026, 10, 25, 2, 0) + 90 * kMin, Utc(2026, 10, 25, 2, 0) + 120 * kMin}},
      {"seconds over the change",
       "SEK",
       600,
       Utc(2026, 10, 25, 2, 55),
       {Utc(2026, 10, 25, 2, 55) + 10 * kMin, Utc(2026, 10, 25, 2, 55) + 20 * kMin}},
      {"daily at 02:30 into summer time",
       "TAG",
       1,
       Utc(2026, 3, 28, 2, 30),
       {Utc(2026, 3, 29, 3, 0), Utc(2026, 3, 30, 2, 30)}},
      {"daily at 02:30 into winter time",
       "TAG",
       1,
       Utc(2026, 10, 24, 2, 30),
       {Utc(2026, 10, 25, 2, 30), Utc(2026, 10, 26, 2, 30)}},
      {"daily at 23:00 over both",
       "TAG",
       1,
       Utc(2026, 10, 24, 23, 0),
       {Utc(2026, 10, 25, 23, 0), Utc(2026, 10, 26, 23, 0)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TestClocks clocks;
    clocks.utc = c.last;
    dir.Write("schedule.conf", std::string("[T]\r\ntask=t.sh\r\ndelaytype=") + c.unit +
                                   "\r\nintervall=" + std::to_string(c.intervall) +
                                   "\r\nlastexec=" + DateTimeToStr(platform::UtcToLocal(c.last)) +
                                   "\r\n");
    TestCronjob service(io_, dir.path(), &clocks);
    // The runner's last run is the exact instant; the file holds whole seconds.
    std::vector<int64_t> starts;
    service.Timer1.SetEnabled(true);
    while (starts.size() < c.starts.size() && clocks.utc < c.starts.back() + 2 * kHour) {
      const size_t before = service.started.size();
      service.Timer1Timer();
      if (service.started.size() > before) starts.push_back(clocks.utc);
      clocks.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                         service.Timer1.Deadline() - std::chrono::steady_clock::now())
                         .count() +
                     1);
    }
    ASSERT_EQ(starts.size(), c.starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      // Within the second after the due moment.
      EXPECT_GT(starts[i], c.starts[i] - 1) << "start " << i;
      EXPECT_LE(starts[i], c.starts[i] + 1000) << "start " << i;
    }
  }
}

// A lastexec read from the file in the hour that autumn repeats is the earlier one; one that
// the runner wrote there itself it knows to the instant.
TEST_F(CronjobTest, RepeatedHourFromTheFileIsTheEarlier) {
  constexpr int64_t kHour = 3600 * 1000;
  const int64_t first = Utc(2026, 10, 25, 2, 10);
  clocks_.utc = first + kHour + 5 * 60 * 1000;  // 02:15, the second time
  auto service = std::make_unique<TestCronjob>(io_, dir_.path(), &clocks_);
  dir_.Write("schedule.conf",
             "[T]\r\ntask=t.sh\r\ndelaytype=STD\r\nintervall=1\r\n"
             "lastexec=25.10.2026 02:10:00\r\n");
  service->ServiceStart();  // reloads the schedule
  EXPECT_EQ(service->tasks[0].last_utc, first);
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 1u);  // an hour after the earlier 02:10
  clocks_.Advance(30 * 60 * 1000);         // 02:45 the second time
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 1u);  // knows its own 02:15 was the second one
}

// The wall clock steps against the monotonic clock: what the runner wrote while the clock
// was wrong is set back to when it really ran, so no task waits for the wrong clock; a
// lastexec in the future that came from the file stays a start date, and both are logged
// once.
// A step of the wall clock neither stops a task nor starts one early: SEK, MIN and STD count
// real elapsed time (the monotonic clock), also across a step forward; TAG keeps its time
// of day on the wall clock, and a run it made by a clock that was put back afterwards counts
// from the moment it really ran.
TEST_F(CronjobTest, ClockStepsStopNoTask) {
  constexpr int64_t kSec = 1000;
  constexpr int64_t kMin = 60 * kSec;
  constexpr int64_t kHour = 3600 * kSec;
  constexpr int64_t kDay = 24 * kHour;
  const struct {
    const char* name;
    const char* unit;
    int intervall;
    int64_t step;         // the wall clock steps by this, a second after the first run
    bool put_back;        // and a minute later back again
    bool runs_at_step;    // the task runs at the step, by the wall clock
    int64_t next_run_in;  // real time from the last run to the next
  } kCases[] = {
      {"three days ahead, then back: daily", "TAG", 1, 3 * kDay, true, true, kDay},
      {"three days ahead, then back: hourly", "STD", 1, 3 * kDay, true, false, kHour},
      {"a day ahead: every minute", "MIN", 1, kDay, false, false, kMin},
      {"a day ahead: hourly", "STD", 1, kDay, false, false, kHour},
      {"an hour back: every minute", "MIN", 1, -kHour, false, false, kMin},
      {"two hours back: every 10 s", "SEK", 10, -2 * kHour, false, false, 10 * kSec},
      {"two hours back: hourly", "STD", 1, -2 * kHour, false, false, kHour},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TestClocks clocks;
    clocks.utc = Utc(2026, 12, 14, 1, 0);
    dir.Write("schedule.conf", std::string("[T]\r\ntask=t.sh\r\ndelaytype=") + c.unit +
                                   "\r\nintervall=" + std::to_string(c.intervall) + "\r\n");
    ::testing::internal::CaptureStderr();
    TestCronjob service(io_, dir.path(), &clocks);
    service.Timer1Timer();  // the first run, lastexec missing
    ASSERT_EQ(service.started.size(), 1u);
    const int64_t first = clocks.monotonic;
    clocks.Advance(kSec);
    clocks.utc += c.step;
    service.Timer1Timer();
    EXPECT_EQ(service.started.size(), c.runs_at_step ? 2u : 1u);
    if (c.put_back) {
      clocks.Advance(kMin);
      clocks.utc -= c.step;
    }
    const size_t runs_before = service.started.size();
    int64_t next = -1;
    while (next < 0 && clocks.monotonic - first < 2 * kDay) {
      clocks.Advance(kSec);
      service.Timer1Timer();
      if (service.started.size() > runs_before) next = clocks.monotonic;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const int64_t last_run = c.runs_at_step ? first + kSec : first;
    EXPECT_GE(next - last_run, c.next_run_in) << log;
    EXPECT_LE(next - last_run, c.next_run_in + 2 * kSec) << log;
    EXPECT_NE(log.find("Die Uhr des Computers wurde um"), std::string::npos) << log;
    if (c.runs_at_step && c.put_back) {
      EXPECT_NE(log.find("lag nach dem Verstellen der Uhr in der Zukunft"), std::string::npos)
          << log;
      // The file holds the corrected time as well, for the next start of the service.
      platform::TIniFile written(dir / "schedule.conf");
      EXPECT_EQ(written.ReadString("T", "lastexec", ""), DateTimeToStr(service.tasks[0].lastExec));
    }
  }
}

// A wall clock that creeps ahead (a second in twenty, never a step the service notices)
// starts nothing early: every minute means a minute of real time.
TEST_F(CronjobTest, CreepingClockStartsNothingEarly) {
  TestClocks clocks;
  clocks.utc = Utc(2026, 12, 14, 1, 0);
  test::TempDir dir;
  dir.Write("schedule.conf", "[M]\r\ntask=m.sh\r\ndelaytype=MIN\r\nintervall=1\r\n");
  TestCronjob service(io_, dir.path(), &clocks);
  std::vector<int64_t> starts;
  for (int second = 0; second < 20 * 60; ++second) {
    service.Timer1Timer();
    if (service.started.size() > starts.size()) starts.push_back(clocks.monotonic);
    clocks.Advance(1000);
    clocks.utc += 50;
  }
  ASSERT_GE(starts.size(), 19u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], 60000) << i;
    EXPECT_LE(starts[i] - starts[i - 1], 61000) << i;
  }
}

TEST_F(CronjobTest, LastexecInTheFutureFromTheFileIsAStartDateAndLoggedOnce) {
  ::testing::internal::CaptureStderr();
  auto service = Create(
      "[Urlaub]\r\ntask=u.sh\r\ndelaytype=TAG\r\nintervall=1\r\n"
      "lastexec=20.12.2026 02:00:00\r\n");
  for (int i = 0; i < 3; ++i) {
    now_ = IncMilliseconds(now_, 10000);
    service->Timer1Timer();
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(service->started.empty());
  const std::string line =
      "Aufgabe Urlaub: lastexec=20.12.2026 02:00:00 liegt in der Zukunft; "
      "die Aufgabe wartet bis 21.12.2026 02:00:00";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  now_ = At(2026, 12, 21, 2, 0, 0, 1);
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 1u);
}

// Timer1 is aimed at the next due moment: a task starts within the timer's latency of it,
// and since the next interval counts from that start, runs do not creep.
TEST_F(CronjobTest, RunsStartOnTimeAndDoNotCreep) {
  auto service = Create(
      "[Viertel]\r\ntask=v.sh\r\ndelaytype=SEK\r\nintervall=15\r\n"
      "[Minute]\r\ntask=m.sh\r\ndelaytype=MIN\r\nintervall=1\r\n");
  service->Timer1.SetEnabled(true);
  int64_t elapsed = 0;
  while (elapsed < 10 * 60 * 1000) {
    service->Timer1Timer();
    // Time passes as the timer was aimed, and the timer fires 5 ms late.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          service->Timer1.Deadline() - std::chrono::steady_clock::now())
                          .count() +
                      5;
    ASSERT_LE(wait, 10000 + 5);
    now_ = IncMilliseconds(now_, wait);
    elapsed += wait;
  }
  const auto runs = [&](const std::string& task) {
    return std::count(service->started.begin(), service->started.end(), task);
  };
  EXPECT_GE(runs("v.sh"), 40);  // every 15 s for ten minutes, the first at once
  EXPECT_LE(runs("v.sh"), 41);
  EXPECT_GE(runs("m.sh"), 10);
  EXPECT_LE(runs("m.sh"), 11);
}

// Timer1 driven as the loop drives it, for `minutes` of simulated time: the wait it is aimed
// at passes (and it fires 5 ms late), then the tick runs. Returns each task file's starts,
// in milliseconds since the service started executing.
std::map<std::string, std::vector<int64_t>> DriveTimer(TestCronjob& service, asio::io_context& io,
                                                       TDateTime& now, int minutes) {
  std::map<std::string, std::vector<int64_t>> starts;
  size_t seen = 0;
  int64_t elapsed = 0;
  const int64_t begin = DateTimeToMilliseconds(now);
  service.ServiceExecute(io);
  while (elapsed < minutes * 60 * 1000) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          service.Timer1.Deadline() - std::chrono::steady_clock::now())
                          .count() +
                      5;
    EXPECT_LE(wait, 10000 + 5);
    now = IncMilliseconds(now, std::max<int64_t>(wait, 0));
    elapsed += std::max<int64_t>(wait, 0);
    service.Timer1Timer();
    for (; seen < service.started.size(); ++seen) {
      starts[service.started[seen]].push_back(DateTimeToMilliseconds(service.started_at[seen]) -
                                              begin);
    }
  }
  service.ServiceStopped();
  return starts;
}

// Every due task starts within a second of its due moment, whatever else falls due with it;
// tasks overdue at start run at start; a task of every tick runs once per ten seconds.
TEST_F(CronjobTest, EveryTaskStartsWithinASecondOfItsDueMoment) {
  const struct {
    const char* name;
    std::string schedule;
    const char* task;
    int64_t first_at_most;  // the first start, in ms after the service began
    int64_t gap;            // between two starts, at least, and at most a second more
  } kCases[] = {
      {"five seconds beside a minute",
       "[Fuenf]\r\ntask=fuenf.sh\r\ndelaytype=SEK\r\nintervall=5\r\n"
       "[Minute]\r\ntask=minute.sh\r\ndelaytype=MIN\r\nintervall=1\r\n",
       "fuenf.sh", 1000, 5000},
      {"the minute beside five seconds",
       "[Fuenf]\r\ntask=fuenf.sh\r\ndelaytype=SEK\r\nintervall=5\r\n"
       "[Minute]\r\ntask=minute.sh\r\ndelaytype=MIN\r\nintervall=1\r\n",
       "minute.sh", 1000, 60000},
      {"every tick beside seven seconds",
       "[Immer]\r\ntask=immer.sh\r\ndelaytype=\r\nintervall=1\r\n"
       "[Sieben]\r\ntask=sieben.sh\r\ndelaytype=SEK\r\nintervall=7\r\n",
       "immer.sh", 1000, 10000},
      {"seven seconds beside every tick",
       "[Immer]\r\ntask=immer.sh\r\ndelaytype=\r\nintervall=1\r\n"
       "[Sieben]\r\ntask=sieben.sh\r\ndelaytype=SEK\r\nintervall=7\r\n",
       "sieben.sh", 1000, 7000},
      {"overdue daily at start",
       "[Nacht]\r\ntask=nacht.sh\r\ndelaytype=TAG\r\nintervall=1\r\n"
       "lastexec=10.12.2026 02:00:00\r\n",
       "nacht.sh", 1000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("schedule.conf", c.schedule);
    TDateTime now = now_;
    TestClocks clocks;
    TestCronjob service(io_, dir.path(), &clocks, &now);
    service.start_takes_ms = 20;  // a start takes its time, and other tasks fall due meanwhile
    const auto starts = DriveTimer(service, io_, now, /*minutes=*/3);
    ASSERT_TRUE(starts.contains(c.task));
    const std::vector<int64_t>& at = starts.at(c.task);
    EXPECT_LE(at.front(), c.first_at_most);
    if (c.gap == 0) {
      EXPECT_EQ(at.size(), 1u);
      continue;
    }
    for (size_t i = 1; i < at.size(); ++i) {
      EXPECT_GE(at[i] - at[i - 1], c.gap) << i;
      EXPECT_LE(at[i] - at[i - 1], c.gap + 1000) << i;
    }
  }
}

// A lastexec that could not be written is written at the next check that can, and the log
// says so.
TEST_F(CronjobTest, LastexecThatCouldNotBeWrittenIsWrittenLater) {
  auto service = Create("[Sicherung]\r\ntask=s.sh\r\ndelaytype=TAG\r\nintervall=1\r\n");
  const std::filesystem::path file = dir_ / "schedule.conf";
  ::chmod(file.c_str(), 0444);
  ::testing::internal::CaptureStderr();
  service->Timer1Timer();
  EXPECT_EQ(service->started.size(), 1u);
  EXPECT_EQ(dir_.Read("schedule.conf").find("lastexec"), std::string::npos);
  now_ = IncMilliseconds(now_, 10000);
  service->Timer1Timer();  // still held
  ::chmod(file.c_str(), 0644);
  now_ = IncMilliseconds(now_, 10000);
  service->Timer1Timer();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(service->started.size(), 1u);
  EXPECT_NE(dir_.Read("schedule.conf").find("lastexec=12.12.2026 10:00:00"), std::string::npos);
  EXPECT_NE(log.find("Aufgabe Sicherung: lastexec=12.12.2026 10:00:00 ist jetzt in"),
            std::string::npos)
      << log;
  // The next start of the service reads it: the task is not run again at once.
  auto restarted = std::make_unique<TestCronjob>(io_, dir_.path(), &clocks_, &now_);
  restarted->Timer1Timer();
  EXPECT_TRUE(restarted->started.empty());
}

// /CHECK reads schedule.conf as the service would and tells per task what it understood,
// with a warning for each section that would not run as meant.
TEST_F(CronjobTest, CheckTellsWhatTheServiceWouldDo) {
  dir_.Write("sicherung.sh", "#!/bin/sh\n");
  const struct {
    const char* name;
    std::string section;
    int code;
    std::vector<std::string> lines;  // each is in the report
  } kCases[] = {
      {"a nightly backup",
       "task=sicherung.sh\r\ndelaytype=TAG\r\nintervall=1\r\nlastexec=12.12.2026 02:30:00\r\n",
       0,
       {"startet:        " + (dir_ / "sicherung.sh").string(),
        "alle 1 Tag(e) (TAG, 1), zur selben Uhrzeit", "nächster Start: 13.12.2026 02:30:00"}},
      {"a unit in lower case",
       "task=sicherung.sh\r\ndelaytype=std\r\nintervall=24\r\n",
       0,
       {"alle 24 Stunde(n) (STD, 24)"}},
      {"a unit that is none",
       "task=sicherung.sh\r\ndelaytype=TAGE\r\nintervall=1\r\n",
       1,
       {"Intervall:      nie (Tippfehler, siehe Warnung)", "nächster Start: nie",
        "delaytype=\"TAGE\" ist keine der Einheiten SEK, MIN, STD, TAG. Tragen Sie eine davon "
        "in schedule.conf ein und starten Sie den Dienst neu. Bis dahin läuft die Aufgabe "
        "nicht."}},
      {"an interval with a comment",
       "task=sicherung.sh\r\ndelaytype=STD\r\nintervall=24 ; täglich\r\n",
       1,
       {"intervall=\"24 ; täglich\" ist keine ganze Zahl. Tragen Sie nur die Zahl",
        "nächster Start: nie"}},
      {"no unit",
       "task=sicherung.sh\r\nintervall=5\r\n",
       1,
       {"delaytype ist leer", "bei jedem Takt (alle zehn Sekunden)"}},
      {"an interval of 0",
       "task=sicherung.sh\r\ndelaytype=MIN\r\nintervall=0\r\n",
       1,
       {"intervall=\"0\" ist keine ganze Zahl"}},
      {"a missing file",
       "task=fehlt.bat\r\ndelaytype=MIN\r\nintervall=5\r\n",
       1,
       {"die Datei " + (dir_ / "fehlt.bat").string() + " gibt es nicht"}},
      {"no task, as the template task: a note",
       "delaytype=SEK\r\nintervall=60\r\n",
       0,
       {"startet:        (nichts)",
        "Hinweis:        Aufgabe Aufgabe: kein \"task\" eingetragen, sie startet nichts."}},
      {"a section name given twice",
       "task=sicherung.sh\r\ndelaytype=MIN\r\nintervall=5\r\n[AUFGABE]\r\ntask=b.sh\r\n",
       1,
       {"[AUFGABE]\n",
        "Warnung:        Aufgabe AUFGABE: Der Abschnitt [AUFGABE] steht schon "
        "einmal in schedule.conf ([Aufgabe]); Chronel liest für beide nur den "
        "ersten. Geben Sie jedem Abschnitt einen eigenen Namen"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.Write("schedule.conf", "[Aufgabe]\r\n" + c.section);
    const std::string before = dir_.Read("schedule.conf");
    std::string report;
    EXPECT_EQ(CheckSchedule(dir_.path(), Utc(2026, 12, 12, 10), report), c.code) << report;
    for (const auto& line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_EQ(dir_.Read("schedule.conf"), before);
  }
  std::filesystem::remove(dir_ / "schedule.conf");
  std::string report;
  EXPECT_EQ(CheckSchedule(dir_.path(), Utc(2026, 12, 12, 10), report), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "schedule.conf"));
}

// The service with the clocks of TestCronjob whose starts of one file fail as a missing file
// does.
class MissingFileCronjob : public TestCronjob {
 public:
  using TestCronjob::TestCronjob;
  platform::StartResult StartProcess(const std::string& file) override {
    if (file == missing) return {false, ENOENT, 0};
    return TestCronjob::StartProcess(file);
  }
  std::string missing = "fehlt.bat";
};

// A unit in any case runs as meant; a unit that is none or an interval that is no whole
// number never runs and is told once in the start log and the run log; no unit and an
// interval of 0 or less run at every tick. Counted over a simulated day of ticks.
TEST_F(CronjobTest, TyposNeverRunAndAreToldOnce) {
  constexpr int kTicksPerDay = 24 * 360;
  const struct {
    const char* name;
    std::string section;
    int runs;          // over the day
    const char* told;  // in the start log and the run log, once; nullptr: no typo
  } kCases[] = {
      {"TAGE", "delaytype=TAGE\r\nintervall=1\r\n", 0, "delaytype=\"TAGE\" ist keine der"},
      {"tag", "delaytype=tag\r\nintervall=1\r\n", 1, nullptr},
      {"1 ; täglich", "delaytype=TAG\r\nintervall=1 ; täglich\r\n", 0,
       "intervall=\"1 ; täglich\" ist keine ganze Zahl"},
      {"empty unit", "delaytype=\r\nintervall=1\r\n", kTicksPerDay, nullptr},
      {"interval 0", "delaytype=TAG\r\nintervall=0\r\n", kTicksPerDay, nullptr},
      {"interval -1", "delaytype=TAG\r\nintervall=-1\r\n", kTicksPerDay, nullptr},
  };
  // A task that runs at every tick writes its lastexec 8,640 times a day: in memory where
  // the system has a file system there, so that the day takes seconds.
  const std::filesystem::path parent = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir(parent);
    TestClocks clocks;
    clocks.utc = Utc(2026, 12, 12, 10);
    dir.Write("sicherung.bat", "");
    dir.Write("schedule.conf", "[Sicherung]\r\ntask=sicherung.bat\r\n" + c.section);
    ::testing::internal::CaptureStderr();
    TestCronjob service(io_, dir.path(), &clocks);
    service.ServiceExecute(io_);
    for (int tick = 0; tick < kTicksPerDay; ++tick) {
      service.Timer1Timer();
      clocks.Advance(10000);
    }
    service.ServiceStopped();
    const std::string start_log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(service.started.size(), static_cast<size_t>(c.runs));
    const std::string run_log =
        std::filesystem::exists(dir / "Chronel.log") ? dir.Read("Chronel.log") : "";
    if (c.told != nullptr) {
      for (const std::string& log : {start_log, run_log}) {
        EXPECT_NE(log.find(c.told), std::string::npos) << log;
        EXPECT_EQ(log.find(c.told), log.rfind(c.told)) << log;
      }
      EXPECT_NE(run_log.find("Bis dahin läuft die Aufgabe nicht."), std::string::npos) << run_log;
    } else if (c.runs > 1) {
      EXPECT_NE(start_log.find("läuft bei jedem Takt"), std::string::npos) << start_log;
    }
  }
}

// A task file missing all along is told once, and when it is back; the run log then reaches
// back over 30 days of a nightly task.
TEST_F(CronjobTest, RunLogKeepsThirtyDaysWithAMissingTaskFile) {
  TestClocks clocks;
  clocks.utc = Utc(2026, 11, 1, 12);
  dir_.Write("schedule.conf",
             "[Sicherung]\r\ntask=sicherung.bat\r\ndelaytype=TAG\r\nintervall=1\r\n"
             "lastexec=01.11.2026 02:00:00\r\n"
             "[Abgleich]\r\ntask=fehlt.bat\r\ndelaytype=STD\r\nintervall=1\r\n");
  ::testing::internal::CaptureStderr();
  MissingFileCronjob service(io_, dir_.path(), &clocks);
  service.ServiceExecute(io_);
  const int64_t end = Utc(2026, 12, 1, 12);
  while (clocks.utc < end) {
    const size_t before = service.started.size();
    service.Timer1Timer();
    if (service.started.size() > before) {
      // The nightly run ends a quarter of an hour later.
      clocks.Advance(15 * 60 * 1000);
      service.RunsEnded({{service.next_pid - 1, 0}});
    }
    // Time passes as the timer was aimed.
    clocks.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                       service.Timer1.Deadline() - std::chrono::steady_clock::now())
                       .count() +
                   1);
  }
  service.missing.clear();  // the file is back
  clocks.Advance(61 * 60 * 1000);
  service.Timer1Timer();
  service.ServiceStopped();
  const std::string start_log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(service.started.size(), 30u + 1u) << start_log;

  std::string log;
  for (int n = 4; n >= 1; --n) {
    const std::string older = "Chronel.log." + std::to_string(n);
    if (std::filesystem::exists(dir_ / older)) log += dir_.Read(older);
  }
  log += dir_.Read("Chronel.log");
  EXPECT_TRUE(
      log.starts_with("01.11.2026 12:00:00 Kein Start Abgleich: fehlt.bat kann nicht "
                      "gestartet werden."))
      << log.substr(0, 400);
  EXPECT_NE(log.find("02.11.2026 02:00:00 Start Sicherung"), std::string::npos);
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Kein Start Abgleich"), 1u);
  EXPECT_EQ(count("Start Sicherung"), 30u);
  EXPECT_EQ(count("Ende Sicherung"), 30u);
  EXPECT_EQ(count("Abgleich: fehlt.bat startet wieder."), 1u);
  EXPECT_LT(log.size(), 20u * 1024) << "a month in bytes";
  EXPECT_EQ(count("Abgleich: fehlt.bat kann nicht gestartet werden."), 1u);
}

// Chronel.log: a line per start with the process id and one per end with the exit code and
// the duration, an overlap shown; a non-zero code also goes to the operator's log; the log
// is rotated at its limit and two files are kept.
TEST_F(CronjobTest, RunLogHasStartsEndsAndIsRotated) {
  dir_.Write("ok.sh", "#!/bin/sh\nexit 0\n");
  dir_.Write("fehler.sh", "#!/bin/sh\nexit 3\n");
  dir_.Write("lang.sh", "#!/bin/sh\nsleep 0.4\n");
  for (const char* f : {"ok.sh", "fehler.sh", "lang.sh"}) ::chmod((dir_ / f).c_str(), 0755);
  dir_.Write("schedule.conf",
             "[Gut]\r\ntask=ok.sh\r\ndelaytype=SEK\r\nintervall=3600\r\n"
             "[Schlecht]\r\ntask=fehler.sh\r\ndelaytype=SEK\r\nintervall=3600\r\n"
             "[Lang]\r\ntask=lang.sh\r\ndelaytype=SEK\r\nintervall=0\r\n");
  TQuilmoCronjob::Options options;
  options.dir = dir_.path();
  options.run_log_limit = 300;
  options.tick = 1ms;  // Lang, of every tick, may start again after a millisecond
  TQuilmoCronjob service(io_, options);
  ::testing::internal::CaptureStderr();
  service.Timer1Timer();
  // A second run of Lang beside the first: due once a tick's interval has passed since the
  // first start.
  std::this_thread::sleep_for(5ms);
  service.ExecuteTask(service.tasks[2]);
  std::string log;
  for (int i = 0; i < 300 && std::count(log.begin(), log.end(), '\n') < 8; ++i) {
    std::this_thread::sleep_for(10ms);
    service.RunsEnded(platform::ReapStartedProcesses());
    log = (std::filesystem::exists(dir_ / "Chronel.log.1") ? dir_.Read("Chronel.log.1") : "") +
          dir_.Read("Chronel.log");
  }
  const std::string stderr_log = ::testing::internal::GetCapturedStderr();
  for (const char* wanted :
       {"Start Gut (Prozess ", "Start Schlecht (Prozess ", "Start Lang (Prozess ",
        ") mit Exitcode 0 nach ", ") mit Exitcode 3 nach ",
        ", neben einem weiteren Lauf derselben Aufgabe"}) {
    EXPECT_NE(log.find(wanted), std::string::npos) << wanted << "\n" << log;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;
  EXPECT_NE(stderr_log.find("Aufgabe Schlecht endete mit Exitcode 3."), std::string::npos)
      << stderr_log;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Chronel.log.1"));
  EXPECT_LT(std::filesystem::file_size(dir_ / "Chronel.log"), 300u + 200u);
}

TEST(TimerTest, FiresEveryIntervalWhileEnabledAndRestartsOnEnable) {
  asio::io_context io;
  int fired = 0;
  platform::TTimer* self = nullptr;
  platform::TTimer timer(io, 50ms, [&] {
    ++fired;
    // Switching off and on inside the tick restarts the countdown, as a task check does.
    self->SetEnabled(false);
    self->SetEnabled(true);
  });
  self = &timer;
  timer.SetEnabled(true);
  io.run_for(330ms);
  EXPECT_GE(fired, 3);  // about six; a loaded machine may delay some
  EXPECT_LE(fired, 7);
  timer.SetEnabled(false);
  const int before = fired;
  io.restart();
  io.run_for(200ms);
  EXPECT_EQ(fired, before);
}

}  // namespace
}  // namespace quilmo::scheduler
