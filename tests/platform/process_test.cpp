/*
 * Starts real scripts and isolated copies of the test process, then checks their results and what
 * they leave in the process table. Detached scripts report through files in a scratch directory,
 * and once ended they stay zombies until ReapStartedProcesses collects them. Zombies counts over
 * the whole test process, so a child left uncollected by one test would also show in a later one.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/user.h"
#include "support/temp_dir.h"

namespace quilmo::platform {
namespace {

// The children of this process that have ended but were not collected.
int Zombies() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are no process have no such file, and a process may vanish during the walk;
    // both are skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may contain spaces or ")" itself, so only the
    // last ")" is reliable. In "12 (a) b) Z 7" the state is two characters after it and the
    // parent's id starts at four.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    const char state = line[close + 2];
    const long ppid = std::atol(line.c_str() + close + 4);
    if (state == 'Z' && ppid == ::getpid()) ++zombies;
  }
  return zombies;
}

TEST(ProcessTest, StartedProcessesAreCollectedAndNeverWaitedFor) {
  test::TempDir dir;
  dir.Write("quick.sh", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "quick.sh").c_str(), 0755);
  dir.Write("plain.sh", "pwd > where.txt\n");     // readable, not executable: run by /bin/sh
  dir.Write("nohashbang.sh", "pwd > too.txt\n");  // executable, without "#!": run by /bin/sh
  ::chmod((dir / "nohashbang.sh").c_str(), 0755);
  ASSERT_TRUE(StartDetachedProcess(dir / "nohashbang.sh", dir.path()).started);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(StartDetachedProcess(dir / "quick.sh", {}).started);
  ASSERT_TRUE(StartDetachedProcess(dir / "plain.sh", dir.path()).started);
  const StartResult missing = StartDetachedProcess(dir / "missing.sh", {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error, 0);

  // Seven starts succeed: one nohashbang.sh, five quick.sh and one plain.sh. Waiting for seven
  // zombies, for about two seconds at most, also means the output files are complete, since the
  // shell creates them before pwd writes.
  for (int i = 0; i < 200 && (!std::filesystem::exists(dir / "where.txt") ||
                              !std::filesystem::exists(dir / "too.txt") || Zombies() < 7);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.Read("where.txt"), std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(dir.Read("too.txt"), std::filesystem::canonical(dir.path()).string() + "\n");
  ReapStartedProcesses();
  EXPECT_EQ(Zombies(), 0);
}

TEST(ProcessTest, IsolatedWorkReturnsItsBytesAndAnAbortOnlyEndsTheCopy) {
  int touched = 0;
  const auto bytes = RunIsolated([&] {
    touched = 1;  // the copy's memory, not ours
    // The explicit length 17 (8 + 1 + 8) keeps the embedded null, at which a plain C string would
    // end.
    return std::string("ergebnis\0mit null", 17);
  });
  EXPECT_EQ(bytes, std::string("ergebnis\0mit null", 17));
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(RunIsolated([]() -> std::string { std::abort(); }), std::nullopt);
  EXPECT_EQ(RunIsolated([]() -> std::string { throw std::runtime_error("x"); }), std::nullopt);
  // One MiB is more than a Linux pipe holds by default, so a result must arrive whole even when it
  // takes many reads.
  EXPECT_EQ(RunIsolated([] { return std::string(1 << 20, 'x'); })->size(), 1u << 20);
  EXPECT_EQ(Zombies(), 0);
}

TEST(UserTest, TemporaryDirectoryEndsWithASeparator) {
  const char* saved = std::getenv("TMPDIR");
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempDirectory(), "/tmp/");
  if (saved != nullptr) ::setenv("TMPDIR", saved, 1);
  if (::geteuid() == 0) {
    EXPECT_TRUE(IsAdmin());
  }
}

}  // namespace
}  // namespace quilmo::platform
