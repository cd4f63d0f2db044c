// The fault lane's shared helpers.
#include "faults/fault_support.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "platform/fs.h"

namespace quilmo::test {

// The groups go first and the user last, because a process that has given up root may no longer
// change its groups. If a step fails, exit code 3 makes the result false and `body` never runs.
// `_exit` skips the exit handlers, so output buffered before the fork is not flushed twice.
bool RunInChild(const std::function<bool()>& body, bool as_other) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (as_other && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) {
      ::_exit(3);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, such as a crash in `body`, counts as false too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunInChildCode(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // The exit status keeps only the low 8 bits: a `body` returning 256 would read as 0.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

struct Summary {
  std::map<std::string, int> rows;
  std::map<std::string, std::string> skipped;
};

// Built on first use, so it is ready whatever the order of static initialization.
Summary& TheSummary() {
  static Summary summary;
  return summary;
}

// Prints the summary line when the test program ends, after the test framework's own lines.
class SummaryPrinter : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    const Summary& s = TheSummary();
    int total = 0;
    std::string kinds;
    for (const auto& [kind, rows] : s.rows) {
      total += rows;
      kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(rows);
    }
    std::string skipped;
    for (const auto& [kind, why] : s.skipped) {
      // Two skipped kinds give "; übersprungen: A (x), B (y)"; with none, the text stays empty.
      skipped += (skipped.empty() ? "; übersprungen: " : ", ") + kind + " (" + why + ")";
    }
    std::printf("Fehlerspur: %d Zeilen geprüft (%s), %d Tests bestanden, %d fehlgeschlagen%s\n",
                total, kinds.c_str(), unit.successful_test_count(), unit.failed_test_count(),
                skipped.c_str());
  }
};

// Its initializer registers the printer before the tests run; the listener list then owns it.
[[maybe_unused]] const bool kSummary = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SummaryPrinter);
  return true;
}();

}  // namespace

// A new kind starts at 0, and repeated calls add up.
void CountRows(const std::string& kind, int rows) { TheSummary().rows[kind] += rows; }

// A kind skipped repeatedly appears once, with its last reason.
void SkipRows(const std::string& kind, const std::string& why) { TheSummary().skipped[kind] = why; }

// Permission bits do not stop root from reading, hence true for the first two faults; a directory
// cannot be read as a file by anyone.
bool MakeFault(const std::filesystem::path& file, FileFault fault, const std::string& bytes) {
  switch (fault) {
    case FileFault::kModeZero:
      platform::WriteFileBytes(file, bytes);
      ::chmod(file.c_str(), 0);
      return true;
    case FileFault::kOtherOwner:
      platform::WriteFileBytes(file, bytes);
      ::chmod(file.c_str(), 0600);
      (void)!::chown(file.c_str(), 0, 0);
      return true;
    case FileFault::kDirectory:
      std::filesystem::create_directory(file);
      return false;
  }
  return false;
}

const char* FaultName(FileFault fault) {
  switch (fault) {
    case FileFault::kModeZero:
      return "Modus 000";
    case FileFault::kOtherOwner:
      return "anderer Besitzer";
    case FileFault::kDirectory:
      return "Verzeichnis an ihrer Stelle";
  }
  return "?";
}

}  // namespace quilmo::test
