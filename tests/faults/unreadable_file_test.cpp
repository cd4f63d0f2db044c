// A file that is there but cannot be read (mode 000, another owner, a directory in its
// place) is never taken as empty or as the defaults: the hub and Chronel refuse to start with
// one line naming the file and the reason, and /CHECK says so with exit code 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults/fault_support.h"
#include "hub/conf_check.h"
#include "hub/rules/kivo2_conf.h"
#include "platform/asio.h"
#include "platform/exit_error.h"
#include "platform/fs.h"
#include "scheduler/cronjob.h"
#include "scheduler/schedule.h"
#include "support/temp_dir.h"

namespace quilmo {
namespace {

namespace fs = std::filesystem;
using test::FileFault;

constexpr FileFault kFaults[] = {FileFault::kModeZero, FileFault::kOtherOwner,
                                 FileFault::kDirectory};

// Whether `text` is the one refusal line for `file`.
bool RefusesFile(const std::string& text, const fs::path& file) {
  return text.find(file.string()) != std::string::npos &&
         text.find("kann aber nicht gelesen werden") != std::string::npos;
}

// One program's check of one file: whether it refuses to start, and whether /CHECK says so
// with exit code 1.
struct Row {
  const char* file;
  std::function<void(const fs::path& dir)> other_files;   // what else the program needs
  std::function<std::string(const fs::path& dir)> start;  // the start's error; empty: started
  std::function<int(const fs::path& dir, std::string& report)> check;
};

std::string StartHub(const fs::path& dir) {
  try {
    hub::ReadAgentServerSettings(hub::Kivo2Conf(dir / "Kivo2.conf"));
    return {};
  } catch (const platform::ExitError& e) {
    return e.what();
  }
}

std::string StartChronel(const fs::path& dir) {
  try {
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = dir;
    scheduler::TQuilmoCronjob service(io, options);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(UnreadableFileTest, IsRefusedByEveryProgramThatReadsIt) {
  const bool root = ::geteuid() == 0;
  const Row kRows[] = {
      {"Kivo2.conf", nullptr, StartHub,
       [](const fs::path& dir, std::string& report) {
         return hub::CheckKivo2Conf(hub::Kivo2Conf(dir / "Kivo2.conf"), report);
       }},
      {"Chronel.conf",
       [](const fs::path& dir) { platform::WriteFileBytes(dir / "schedule.conf", "[A]\r\n"); },
       StartChronel,
       [](const fs::path& dir, std::string& report) {
         return scheduler::CheckSchedule(dir, 0, report);
       }},
      {"schedule.conf", nullptr, StartChronel,
       [](const fs::path& dir, std::string& report) {
         return scheduler::CheckSchedule(dir, 0, report);
       }},
  };
  int rows = 0;
  for (const Row& row : kRows) {
    for (const FileFault fault : kFaults) {
      SCOPED_TRACE(std::string(row.file) + ", " + test::FaultName(fault));
      if (fault == FileFault::kOtherOwner && !root) {  // needs a second user
        test::SkipRows("anderer Besitzer", "braucht root");
        continue;
      }
      test::TempDir dir;
      fs::permissions(dir.path(), fs::perms(0755));  // the other user reaches what is inside
      if (row.other_files) row.other_files(dir.path());
      const fs::path file = dir / row.file;
      const bool as_other = test::MakeFault(file, fault, "tcpbind=127.0.0.1\r\n[A]\r\n");
      EXPECT_TRUE(test::RunInChild(
          [&] {
            const std::string refusal = row.start(dir.path());
            std::string report;
            const int code = row.check(dir.path(), report);
            const bool ok = RefusesFile(refusal, file) && code == 1 && RefusesFile(report, file) &&
                            refusal.find('\n') == std::string::npos;
            if (!ok)
              std::fprintf(stderr, "Start: %s\n/CHECK (%d): %s\n", refusal.c_str(), code,
                           report.c_str());
            return ok;
          },
          as_other));
      ++rows;
    }
  }
  test::CountRows("unlesbare Datei", rows);
  EXPECT_GE(rows, 6);
}

}  // namespace
}  // namespace quilmo
