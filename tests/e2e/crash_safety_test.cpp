// The files the programs write survive a kill at any moment: the scheduler writing lastexec
// into a large schedule.conf and the wizard's db.ini writes, each killed with SIGKILL 200
// times; after every kill the file parses and holds every section.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <thread>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/text_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kKills = 200;
constexpr int kSections = 1000;
const fs::path kWriter = fs::path(QUILMO_TESTS_BIN_DIR) / "profile_writer";

// The temporary files of interrupted writes of `name` in `dir`.
size_t Litter(const TempDir& dir, const std::string& name) {
  size_t count = 0;
  for (const auto& entry : platform::ListDirectory(dir.path())) {
    count += entry.starts_with("." + name + ".quilmo-neu.") ? 1 : 0;
  }
  return count;
}

// Starts the writer, lets it write for a random moment, kills it.
void KillWhileWriting(const std::vector<std::string>& args, std::mt19937& rng) {
  Subprocess writer(kWriter, args);
  std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
  writer.Signal(SIGKILL);
  writer.Wait(5s);
}

TEST(CrashSafetyTest, ScheduleSurvivesKillsDuringLastexecWrites) {
  TempDir dir;
  std::vector<std::string> lines = {"; großer Zeitplan", ""};
  for (int i = 0; i < kSections; ++i) {
    lines.push_back("[Aufgabe" + std::to_string(i) + "]");
    lines.push_back("task=/opt/jobs/job" + std::to_string(i) + ".sh");
    lines.push_back("delaytype=SEK");
    lines.push_back("intervall=0");
    lines.push_back("lastexec=");
  }
  platform::WriteTextFile(dir / "schedule.conf", lines);
  std::mt19937 rng(7);
  int survived = 0;
  int lost = 0;
  size_t most_litter = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    KillWhileWriting({"schedule", dir.path().string()}, rng);
    // Each start removes what the kill before it left: never more than one write's litter.
    most_litter = std::max(most_litter, Litter(dir, "schedule.conf"));
    const ProfileText text(dir.Read("schedule.conf"), platform::SystemCodePage());
    const auto sections = text.SectionNames();
    bool whole = sections.size() == static_cast<size_t>(kSections);
    for (int i = 0; whole && i < kSections; i += 97) {
      whole = text.Read("Aufgabe" + std::to_string(i), "task") ==
              "/opt/jobs/job" + std::to_string(i) + ".sh";
    }
    whole ? ++survived : ++lost;
  }
  std::printf("crash safety schedule.conf: %d kills survived, %d with lost sections\n", survived,
              lost);
  EXPECT_EQ(survived, kKills);
  EXPECT_FALSE(dir.Read("schedule.conf").empty());
  EXPECT_LE(most_litter, 1u);
  platform::RemoveInterruptedWrites(dir / "schedule.conf");  // as the next start does
  EXPECT_EQ(Litter(dir, "schedule.conf"), 0u);
}

TEST(CrashSafetyTest, DbIniSurvivesKillsDuringWizardWrites) {
  TempDir dir;
  dir.Write("db.ini",
            "[db]\r\ndbserver=mysql\r\ndbhost=localhost\r\ndbname=planer\r\ndbuser=planer\r\n"
            "dbpwd=\"x\"\r\ndbport=3306\r\n[dataapi]\r\nuser=\"anna\"\r\nurl=http://medaro/\r\n"
            "[hubroot]\r\nrooturl=localhost\r\n[devices]\r\ndefaultscanner=\r\n");
  std::mt19937 rng(11);
  int survived = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    KillWhileWriting({"dbini", (dir / "db.ini").string()}, rng);
    const ProfileText ini(dir.Read("db.ini"), platform::SystemCodePage());
    const std::string user = ini.Read("dataapi", "user").value_or("");
    const bool whole =
        ini.SectionNames() == std::vector<std::string>{"db", "dataapi", "hubroot", "devices"} &&
        ini.Read("db", "dbport") == "3306" && ini.Read("dataapi", "url") == "http://medaro/" &&
        (user == "anna" || user.starts_with("benutzer")) &&
        ini.Read("hubroot", "rooturl") == "localhost";
    survived += whole ? 1 : 0;
  }
  std::printf("crash safety db.ini: %d kills survived\n", survived);
  EXPECT_EQ(survived, kKills);
  platform::RemoveInterruptedWrites(dir / "db.ini");  // as the wizard's next start does
  EXPECT_EQ(Litter(dir, "db.ini"), 0u);
}

}  // namespace
}  // namespace quilmo::test
