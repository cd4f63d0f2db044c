#include "scheduler/cronjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/fs.h"
#include "platform/main.h"
#include "support/temp_dir.h"

namespace quilmo::scheduler {
namespace {

using namespace std::chrono_literals;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

// The service with a clock the test sets and process starts that are only recorded.
class TestCronjob : public TQuilmoCronjob {
 public:
  TestCronjob(asio::io_context& io, const std::filesystem::path& dir, TDateTime* now)
      : TQuilmoCronjob(io, MakeOptions(dir, now)) {}
  bool StartProcess(const std::string& file, int* error) override {
    started.push_back(file);
    if (error != nullptr) *error = 0;
    return true;
  }
  std::vector<std::string> started;

 private:
  static Options MakeOptions(const std::filesystem::path& dir, TDateTime* now) {
    Options o;
    o.dir = dir;
    o.clock = [now] { return *now; };
    return o;
  }
};

class CronjobTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestCronjob> Create(const std::string& schedule) {
    dir_.Write("schedule.conf", schedule);
    return std::make_unique<TestCronjob>(io_, dir_.path(), &now_);
  }
  asio::io_context io_;
  test::TempDir dir_;
  TDateTime now_ = At(2026, 12, 12, 10, 0, 0);
};

TEST_F(CronjobTest, WritesTheDefaultScheduleWhenNoneExists) {
  TestCronjob service(io_, dir_.path(), &now_);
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
  const TTask& task = *service.tasks[0].second;
  EXPECT_EQ(service.tasks[0].first, "Aufgabe1");
  EXPECT_EQ(task.name, "Aufgabe1");
  EXPECT_EQ(task.Task, "");
  EXPECT_EQ(task.delaytype, "SEK");
  EXPECT_EQ(task.intervall, 60);
  EXPECT_EQ(task.lastExec, now_);
  EXPECT_EQ(task.nextExec, TDateTime{});
  EXPECT_EQ(task.parentservice, &service);
}

TEST_F(CronjobTest, LoadsOneTaskPerSectionInFileOrder) {
  const std::string schedule =
      "[Zweite]\r\nTASK=\"/opt/b.sh\"\r\ndelaytype=min\r\nintervall=0x3C\r\n"
      "lastexec=12.12.2026 09:30:15\r\n"
      "[erste]\r\nintervall=zehn\r\nlastexec=2026-12-12 09:30:15\r\n"
      "[Dritte]\r\nintervall=$10\r\nlastexec=11.12.2026\r\n";
  auto service = Create(schedule);
  ASSERT_EQ(service->tasks.size(), 3u);
  const TTask& b = *service->tasks[0].second;
  EXPECT_EQ(b.name, "Zweite");
  EXPECT_EQ(b.Task, "/opt/b.sh");
  EXPECT_EQ(b.delaytype, "min");  // stored unchanged
  EXPECT_EQ(b.intervall, 60);
  EXPECT_EQ(b.lastExec, At(2026, 12, 12, 9, 30, 15));
  const TTask& a = *service->tasks[1].second;
  EXPECT_EQ(a.name, "erste");
  EXPECT_EQ(a.intervall, 0);
  EXPECT_EQ(a.lastExec, TDateTime{});  // another format reads as the zero date-time
  EXPECT_EQ(service->tasks[2].second->intervall, 16);
  EXPECT_EQ(service->tasks[2].second->lastExec, At(2026, 12, 11));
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
      {"sek", 60, std::nullopt},
      {"", 60, std::nullopt},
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
      "[Immer]\r\ntask=immer.sh\r\ndelaytype=unbekannt\r\nintervall=5\r\n"
      "[Zukunft]\r\ntask=z.sh\r\ndelaytype=TAG\r\nintervall=1\r\nlastexec=13.12.2026 10:00:00\r\n");

  now_ = At(2026, 12, 12, 10, 1, 0, 0);
  service->Timer1Timer();
  EXPECT_EQ(service->started, std::vector<std::string>{"immer.sh"});  // minute not yet due

  now_ = At(2026, 12, 12, 10, 1, 0, 1);
  service->Timer1Timer();
  EXPECT_EQ(service->started, (std::vector<std::string>{"immer.sh", "/opt/minute.sh", "immer.sh"}));
  const TTask& minute = *service->tasks[0].second;
  EXPECT_EQ(minute.lastExec, now_);
  EXPECT_EQ(minute.nextExec, At(2026, 12, 12, 10, 1, 0));
  const std::string file = dir_.Read("schedule.conf");
  EXPECT_NE(file.find("[Minute]\r\ntask=/opt/minute.sh\r\ndelaytype=SEK\r\nintervall=60\r\n"
                      "lastexec=12.12.2026 10:01:00\r\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("[Immer]\r\ntask=immer.sh\r\ndelaytype=unbekannt\r\nintervall=5\r\n"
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
  const std::string refused = "In " + file.string() + " kann nicht geschrieben werden\r\n";
  ::chmod(file.c_str(), 0444);  // refused for the administrator too

  service->Timer1Timer();
  // Both started: the failed write ends no tick, and each start is kept in memory.
  EXPECT_EQ(service->started, (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_EQ(service->tasks[0].second->lastExec, now_);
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

TEST_F(CronjobTest, FailedRenameIsLoggedAndTheStartKept) {
  auto service = Create("[Eins]\r\ntask=eins\r\ndelaytype=SEK\r\nintervall=60\r\n");
  platform::FailNextRenamesForTesting(1);
  service->Timer1Timer();
  EXPECT_EQ(service->started, std::vector<std::string>{"eins"});
  EXPECT_EQ(service->tasks[0].second->lastExec, now_);
  EXPECT_EQ(dir_.Read("Chronel.TXT"),
            "In " + (dir_ / "schedule.conf").string() + " kann nicht geschrieben werden\r\n");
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
    TestCronjob service(io_, dir_.path(), &now_);
    EXPECT_EQ(service.Name, c.service_name);
    EXPECT_EQ(service.DisplayName, c.display_name);
    EXPECT_EQ(dir_.Read("HowToStart.txt"), "Starten des Dienstes:\r\nnet start " + c.display_name +
                                               "\r\n\r\nStopen des Dienstes:\r\nnet stop " +
                                               c.display_name + "\r\n");
  }
}

TEST_F(CronjobTest, ScriptsAreKeptUntilUninstallAndBadNamesStopEverything) {
  TestCronjob first(io_, dir_.path(), &now_);
  EXPECT_EQ(dir_.Read("ChronelStart.bat"), "net start Quilmo-Cronjob\r\n");
  EXPECT_EQ(dir_.Read("ChronelStop.bat"), "net stop Quilmo-Cronjob\r\n");
  dir_.Write("Chronel.conf", "servicename=2\r\n");
  TestCronjob renamed(io_, dir_.path(), &now_);
  EXPECT_EQ(dir_.Read("ChronelStart.bat"), "net start Quilmo-Cronjob\r\n");  // left as it was
  renamed.ServiceBeforeUninstall();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ChronelStart.bat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ChronelStop.bat"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "HowToStart.txt"));

  test::TempDir other;
  for (const std::string conf : {"servicename=a-b\r\n", "servicename=mit blank\r\n"}) {
    SCOPED_TRACE(conf);
    other.Write("Chronel.conf", conf);
    try {
      TestCronjob bad(io_, other.path(), &now_);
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
  int error = 0;
  EXPECT_FALSE(service.StartProcess("fehlt.sh", &error));
  EXPECT_NE(error, 0);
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
  EXPECT_NE(service.tasks[2].second->lastExec, TDateTime{});
  EXPECT_EQ(dir_.Read("Chronel.TXT"), "Aufgabe C: fehlt.sh kann nicht gestartet werden. " +
                                          std::string(std::strerror(ENOENT)) + "\r\n");
  std::filesystem::remove(dir_ / "Chronel.TXT");
  service.tasks[2].second->ExecuteTask();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Chronel.TXT"));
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
