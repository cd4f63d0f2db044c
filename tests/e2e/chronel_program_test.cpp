// The Chronel program as an installation runs it: first start in an empty directory, a
// script run by the ticks, SIGTERM, install and uninstall.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "common/date_time.h"
#include "platform/profile_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every test gets its own copy of the program in a new directory, where its settings and output
// files are looked for, and a second directory that receives unit files in place of the system's
// own.
class ChronelProgramTest : public ::testing::Test {
 protected:
  ChronelProgramTest() { fs::copy_file(fs::path(QUILMO_BIN_DIR) / "Chronel", dir_ / "Chronel"); }

  // Polls every 20 ms and looks once before it checks the deadline. True means only that the file
  // exists, not that its content is complete.
  bool WaitForFile(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(dir_ / name)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  TempDir dir_;
  TempDir units_;
};

TEST_F(ChronelProgramTest, FirstStartWritesItsFilesAndSigtermEndsIt) {
  Subprocess chronel(dir_ / "Chronel", {});
  ASSERT_TRUE(WaitForFile("schedule.conf", 5s));
  ASSERT_TRUE(WaitForFile("ChronelStop.bat", 5s));
  std::this_thread::sleep_for(200ms);
  chronel.Signal(SIGTERM);
  const auto r = chronel.Wait(5s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir_.Read("ChronelStart.bat"), "systemctl start QuilmoCronjob\r\n");
  EXPECT_TRUE(dir_.Read("HowToStart.txt").starts_with("Starten des Dienstes:\r\n"));
  platform::TIniFile schedule(dir_ / "schedule.conf");
  EXPECT_EQ(schedule.ReadSections(), std::vector<std::string>{"Aufgabe1"});
  EXPECT_TRUE(StrToDateTime(schedule.ReadString("Aufgabe1", "lastexec", "")).has_value());
}

TEST_F(ChronelProgramTest, TicksStartTheScriptWhichOutlivesTheService) {
  // The script names its output without a path, so finding it under jobs shows that it ran in its
  // own directory. The two seconds between the files leave room to stop the service while the
  // script is still running.
  dir_.Write("jobs/job.sh", "#!/bin/sh\necho lauf >> runs.txt\nsleep 2\necho fertig > done.txt\n");
  ::chmod((dir_ / "jobs/job.sh").c_str(), 0755);
  dir_.Write("schedule.conf", "[Job]\r\ntask=jobs/job.sh\r\ndelaytype=SEK\r\nintervall=1\r\n");
  Subprocess chronel(dir_ / "Chronel", {});
  ASSERT_TRUE(WaitForFile("jobs/runs.txt", 15s)) << chronel.ErrSoFar();
  chronel.Signal(SIGTERM);
  EXPECT_EQ(chronel.Wait(5s).exit_code, 0);

  // Read only after the program has ended, so no tick can be rewriting the file at the same time.
  const std::string lastexec =
      platform::TIniFile(dir_ / "schedule.conf").ReadString("Job", "lastexec", "");
  EXPECT_TRUE(StrToDateTime(lastexec).has_value()) << lastexec;
  EXPECT_TRUE(WaitForFile("jobs/done.txt", 5s));  // the started script kept running
  EXPECT_FALSE(fs::exists(dir_ / "Chronel.TXT"));
}

TEST_F(ChronelProgramTest, InstallAndUninstall) {
  const std::map<std::string, std::string> env = {{"QUILMO_UNIT_DIR", units_.path()}};
  const auto installed = RunProgram(dir_ / "Chronel", {"-INSTALL"}, env);
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  const std::string unit = units_.Read("QuilmoCronjob.service");
  EXPECT_NE(unit.find("Description=Quilmo-Cronjob\r\n"), std::string::npos) << unit;
  // With this mode systemd stops only the main process, so scripts the service has started survive
  // a stop.
  EXPECT_NE(unit.find("KillMode=process\r\n"), std::string::npos);

  const auto removed = RunProgram(dir_ / "Chronel", {"/uninstall", "/silent"}, env);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  EXPECT_FALSE(fs::exists(units_ / "QuilmoCronjob.service"));
  // Uninstalling takes the batch file away with the unit but leaves the instructions in place.
  EXPECT_FALSE(fs::exists(dir_ / "ChronelStart.bat"));
  EXPECT_TRUE(fs::exists(dir_ / "HowToStart.txt"));

  // The configured name is appended to the fixed one, giving QuilmoCronjoba-b, and the hyphen
  // makes it invalid. The refusal has to come before the unit is written, which the empty
  // directory at the end proves.
  dir_.Write("Chronel.conf", "servicename=a-b\r\n");
  const auto bad = RunProgram(dir_ / "Chronel", {"/install"}, env);
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("''QuilmoCronjoba-b'' ist kein gültiger Komponentenname"),
            std::string::npos)
      << bad.err;
  EXPECT_TRUE(fs::is_empty(units_.path()));
}

}  // namespace
}  // namespace quilmo::test
