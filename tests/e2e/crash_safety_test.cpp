// The files the programs write survive a kill at any moment: the scheduler writing lastexec
// into a large schedule.conf and the wizard's db.ini writes, each killed with SIGKILL 200
// times; after every kill the file parses and holds every section. Every other file that a
// program writes as a whole (Scanvo's result file and JPEG, Chronel's help file, scripts and
// error file, the hub's scripts) is killed during its writes too: it is then its old or its
// new content, never a part, and the next start removes the temporary file the kill left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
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
// The writing happens in a separate program because SIGKILL ends a whole process, which must not
// be the test itself.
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
  // The delay is between 5 and 64 ms, so that the kills fall at different points of the writer's
  // work.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
  writer.Signal(SIGKILL);
  // The writer must be gone before the caller reads the file, or the check could meet a write
  // still in progress.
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

// A writer mode and the files one of its rounds writes; `may_be_missing`: files that the
// program writes only where there is none, which the writer removes before each round.
struct WholeFileRow {
  const char* mode;
  bool takes_dir;  // the writer's argument is the directory, else the one file in it
  std::vector<std::string> files;
  std::set<std::string> may_be_missing;
};

constexpr int kKillsPerWriter = 40;

// Runs the writer for `rounds` rounds to its end in `dir`.
void WriteRounds(const WholeFileRow& row, const TempDir& dir, int rounds) {
  const fs::path target = row.takes_dir ? dir.path() : dir / row.files.front();
  const auto r =
      RunProgram(kWriter, {row.mode, target.string(), std::to_string(rounds)}, {}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << row.mode << ": " << r.err;
}

TEST(CrashSafetyTest, WholeFileWritesSurviveKills) {
  const WholeFileRow kRows[] = {
      {"result", false, {"ergebnis.json"}, {}},
      {"jpeg", false, {"seite.jpg"}, {}},
      {"chronel",
       true,
       {"HowToStart.txt", "ChronelStart.bat", "ChronelStop.bat", "Chronel.TXT"},
       {"ChronelStart.bat", "ChronelStop.bat"}},
      {"hub", true, {"Kivo2Start.bat", "Kivo2Stop.bat"}, {"Kivo2Start.bat", "Kivo2Stop.bat"}},
  };
  std::mt19937 rng(23);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.mode);
    // The whole contents: what one round writes and what the next one writes.
    TempDir first, second;
    WriteRounds(row, first, 1);
    WriteRounds(row, second, 2);
    std::map<std::string, std::set<std::string>> whole;
    for (const auto& name : row.files) {
      ASSERT_TRUE(platform::FileExists(first / name)) << name;
      whole[name] = {first.Read(name), second.Read(name)};
    }
    TempDir dir;
    for (const auto& name : row.files) dir.Write(name, first.Read(name));
    const fs::path target = row.takes_dir ? dir.path() : dir / row.files.front();
    int cut = 0;          // kills after which a file was neither old nor new
    int hit_a_write = 0;  // kills that left a temporary file
    size_t most_litter = 0;
    for (int kill = 0; kill < kKillsPerWriter; ++kill) {
      Subprocess writer(kWriter, {row.mode, target.string()});
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 40));
      writer.Signal(SIGKILL);
      writer.Wait(5s);
      bool litter = false;
      for (const auto& name : row.files) {
        const size_t left = Litter(dir, name);
        most_litter = std::max(most_litter, left);
        litter |= left > 0;
        if (!platform::FileExists(dir / name)) {
          cut += row.may_be_missing.contains(name) ? 0 : 1;
          EXPECT_TRUE(row.may_be_missing.contains(name)) << name << " missing after kill " << kill;
        } else if (!whole[name].contains(dir.Read(name))) {
          ++cut;
          ADD_FAILURE() << name << " after kill " << kill << " is neither old nor new ("
                        << dir.Read(name).size() << " bytes)";
        }
      }
      hit_a_write += litter ? 1 : 0;
    }
    // Each start removes what the kill before it left: never more than one write's litter.
    EXPECT_LE(most_litter, 1u);
    WriteRounds(row, dir, 1);  // the next start, which runs to its end
    for (const auto& name : row.files) {
      EXPECT_EQ(Litter(dir, name), 0u) << name;
      EXPECT_TRUE(whole[name].contains(dir.Read(name))) << name;
    }
    std::printf("crash safety %s: %d kills, %d of them during a write, %d files cut\n", row.mode,
                kKillsPerWriter, hit_a_write, cut);
  }
}

}  // namespace
}  // namespace quilmo::test
