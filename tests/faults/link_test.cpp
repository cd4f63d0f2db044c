// A symbolic link in place of a file a program writes is written through only when no one
// with fewer rights could have planted it: the link, and every directory on the way to its
// target, belong to root or to the program's user and are not writable by group or others.
// Otherwise nothing is written there (the target stays as it was, a missing one is not made)
// and the failure names the file. The run log is rotated at its own path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults/fault_support.h"
#include "platform/asio.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "scan/result_document.h"
#include "scheduler/cronjob.h"
#include "support/temp_dir.h"

namespace quilmo {
namespace {

namespace fs = std::filesystem;

enum class Link {
  kAllowed,        // the link and the way to its target are root's or the program's own
  kPlanted,        // the link belongs to another user
  kOpenDirectory,  // the target's directory may be written by anyone
};

struct Writer {
  const char* file;
  bool target_exists;  // the target is there before the write (else a dangling link)
  // Writes the file as its program does; returns the error's text, empty when it wrote.
  std::function<std::string(const fs::path& dir)> write;
};

std::string Catch(const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

scheduler::TQuilmoCronjob::Options InDir(const fs::path& dir) {
  scheduler::TQuilmoCronjob::Options options;
  options.dir = dir;
  return options;
}

TEST(LinkTest, OnlyLinksNoOneElseCouldHavePlantedAreWrittenThrough) {
  const bool root = ::geteuid() == 0;
  asio::io_context io;
  const Writer kWriters[] = {
      {"HowToStart.txt", true,
       [&](const fs::path& dir) {
         ::testing::internal::CaptureStderr();
         scheduler::TQuilmoCronjob service(io, InDir(dir));
         const std::string log = ::testing::internal::GetCapturedStderr();
         return log.find("HowToStart.txt") != std::string::npos ? log : std::string();
       }},
      {"schedule.conf", false,
       [&](const fs::path& dir) {
         return Catch([&] { scheduler::TQuilmoCronjob service(io, InDir(dir)); });
       }},
      {"Chronel.TXT", true,
       [&](const fs::path& dir) {
         platform::WriteFileBytes(dir / "schedule.conf", "");
         scheduler::TQuilmoCronjob service(io, InDir(dir));
         ::testing::internal::CaptureStderr();
         service.LogError("Fehlerzeile");
         const std::string log = ::testing::internal::GetCapturedStderr();
         return log.find("Chronel.TXT") != std::string::npos ? log : std::string();
       }},
      {"Chronel.log", true,
       [&](const fs::path& dir) {
         platform::WriteFileBytes(dir / "schedule.conf", "");
         scheduler::TQuilmoCronjob service(io, InDir(dir));
         ::testing::internal::CaptureStderr();
         scheduler::TTask task;
         task.name = "A";
         service.RunStarted(task, 4711);
         const std::string log = ::testing::internal::GetCapturedStderr();
         return log.find("Chronel.log") != std::string::npos ? log : std::string();
       }},
      {"db.ini", true,
       [&](const fs::path& dir) {
         try {
           platform::TIniFile(dir / "db.ini").WriteString("a", "b", "c");
           return std::string();
         } catch (const platform::ProfileWriteError& e) {
           return std::string(e.what()) + ": " + e.reason();
         }
       }},
      {"r.json", true,
       [&](const fs::path& dir) {
         return Catch([&] { scan::WriteResultFile(dir / "r.json", scan::ScanResult{}, 0); });
       }},
  };
  const struct {
    const char* name;
    Link link;
    bool written;
  } kLinks[] = {
      {"erlaubter Verweis", Link::kAllowed, true},
      {"Verweis eines anderen Benutzers", Link::kPlanted, false},
      {"Ziel in einem Ordner, in den jeder schreiben darf", Link::kOpenDirectory, false},
  };
  int rows = 0;
  for (const Writer& writer : kWriters) {
    for (const auto& link : kLinks) {
      SCOPED_TRACE(std::string(writer.file) + ", " + link.name);
      if (link.link == Link::kPlanted && !root) {  // a link of another user needs root
        test::SkipRows("Verweis eines anderen Benutzers", "braucht root");
        continue;
      }
      test::TempDir dir;
      fs::permissions(dir.path(), fs::perms(0755));
      const fs::path target_dir = dir / "ziel";
      fs::create_directory(target_dir);
      fs::permissions(target_dir,
                      link.link == Link::kOpenDirectory ? fs::perms(0777) : fs::perms(0755));
      const fs::path target = target_dir / "datei";
      const std::string before = "vorher\r\n";
      if (writer.target_exists) platform::WriteFileBytes(target, before);
      const fs::path file = dir / writer.file;
      fs::create_symlink(target, file);
      if (link.link == Link::kPlanted) {
        ASSERT_EQ(::lchown(file.c_str(), test::kOtherUser, test::kOtherUser), 0);
      }
      const std::string error = writer.write(dir.path());
      EXPECT_TRUE(fs::is_symlink(file));
      if (link.written) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(fs::exists(target));
        EXPECT_NE(platform::ReadFileBytes(target).value_or(before), before);
      } else {
        EXPECT_NE(error.find(writer.file), std::string::npos) << error;
        EXPECT_NE(error.find("Verweis"), std::string::npos) << error;
        if (writer.target_exists) {
          EXPECT_EQ(platform::ReadFileBytes(target).value_or(""), before);
        } else {
          EXPECT_FALSE(fs::exists(target));
        }
      }
      EXPECT_EQ(platform::ListDirectory(target_dir).size(),
                writer.target_exists || link.written ? 1u : 0u);
      ++rows;
    }
  }
  test::CountRows("Verweis", rows);
  EXPECT_GE(rows, 12);
}

// The run log is rotated where it stands: a link there is renamed itself, and its target
// keeps its name.
TEST(LinkTest, RotationRenamesTheLogAtItsOwnPath) {
  test::TempDir dir;
  fs::create_directory(dir / "var");
  const fs::path target = dir / "var" / "chronel.log";
  platform::WriteFileBytes(target, std::string(400, 'x') + "\r\n");
  fs::create_symlink(target, dir / "Chronel.log");
  platform::WriteFileBytes(dir / "schedule.conf", "");
  asio::io_context io;
  scheduler::TQuilmoCronjob::Options options = InDir(dir.path());
  options.run_log_limit = 300;
  scheduler::TQuilmoCronjob service(io, options);
  scheduler::TTask task;
  task.name = "A";
  service.RunStarted(task, 4711);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir / "var" / "chronel.log.1"));
  EXPECT_TRUE(fs::is_symlink(dir / "Chronel.log.1"));
  EXPECT_NE(platform::ReadFileBytes(dir / "Chronel.log").value_or("").find("Start A"),
            std::string::npos);
}

}  // namespace
}  // namespace quilmo
