#include "platform/profile_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/fs.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace quilmo {
namespace {

TEST(ProfileFileTest, FileIsCreatedReadAndWrittenWhole) {
  test::TempDir dir;
  platform::TIniFile ini(dir / "db.ini");
  EXPECT_EQ(ini.ReadString("s", "k", "vorgabe"), "vorgabe");
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("dataapi", "user", "\"anna\"");
  ini.WriteString("dataapi", "pwd", "\"geheim\"");
  EXPECT_EQ(dir.Read("db.ini"), "[dataapi]\r\nuser=\"anna\"\r\npwd=\"geheim\"\r\n");
  EXPECT_EQ(ini.ReadString("DATAAPI", "User", ""), "anna");

  // A write reads the file afresh, so an edit made meanwhile survives it.
  dir.Write("db.ini", "[dataapi]\r\nuser=\"anna\"\r\nurl=http://x/\r\n");
  ini.WriteString("dataapi", "user", "\"bert\"");
  EXPECT_EQ(dir.Read("db.ini"), "[dataapi]\r\nuser=\"bert\"\r\nurl=http://x/\r\n");
}

TEST(ProfileFileTest, FailedWriteLeavesTheOldFileWhole) {
  test::TempDir dir;
  const std::string original = "[A]\r\nk=alt\r\n";
  dir.Write("schedule.conf", original);
  platform::TIniFile ini(dir / "schedule.conf");
  platform::FailNextRenamesForTesting(1);
  try {
    ini.WriteString("A", "k", "neu");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "In " + (dir / "schedule.conf").string() + " kann nicht geschrieben werden");
  }
  EXPECT_EQ(dir.Read("schedule.conf"), original);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "alt");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind

  platform::TIniFile nowhere(dir / "missing" / "db.ini");
  EXPECT_THROW(nowhere.WriteString("A", "k", "v"), std::runtime_error);
}

// A write changes the file as it is on disk: what other programs wrote since this object
// read or wrote it is kept, whether they replaced the file or wrote into it.
TEST(ProfileFileTest, WriteKeepsWhatOthersWroteSince) {
  test::TempDir dir;
  const auto file = dir / "schedule.conf";
  platform::TIniFile ini(file);
  ini.WriteString("A", "k", "1");
  platform::ReplaceFileDurably(file, "[A]\r\nk=1\r\n[B]\r\nx=ersetzt\r\n");  // a new file
  ini.WriteString("A", "k", "2");
  EXPECT_EQ(dir.Read("schedule.conf"), "[A]\r\nk=2\r\n[B]\r\nx=ersetzt\r\n");
  platform::WriteFileBytes(file, dir.Read("schedule.conf") + "y=hineingeschrieben\r\n");
  ini.WriteString("A", "k", "3");
  EXPECT_EQ(dir.Read("schedule.conf"), "[A]\r\nk=3\r\n[B]\r\nx=ersetzt\r\ny=hineingeschrieben\r\n");
  std::filesystem::remove(file);
  ini.WriteString("A", "k", "4");  // a file that went away is made anew
  EXPECT_EQ(dir.Read("schedule.conf"), "[A]\r\nk=4\r\n");
}

TEST(ProfileFileTest, ReadsIntegersDecimalAndHexadecimal) {
  const struct {
    std::string_view text;
    std::optional<int32_t> expected;
  } kCases[] = {
      {"60", 60},
      {"-5", -5},
      {"+7", 7},
      {"0x3C", 60},
      {"0X3c", 60},
      {"$3C", 60},
      {"$FFFFFFFF", -1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"0x", {}},
      {"abc", {}},
      {"", {}},
      {"12 ", {}},
      {"1.5", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::ParseProfileInteger(c.text), c.expected);
  }
}

// Runs `body` in a child process as `uid`:`gid` (when the test runs as root; else as the
// test's own user) and returns whether it returned true.
bool RunAs(uid_t uid, gid_t gid, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProfileFileTest, WriteKeepsTheFileWhatItIs) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;  // nobody
  const std::string before = "[A]\r\nk=alt\r\n";
  const std::string after = "[A]\r\nk=neu\r\n";
  const struct {
    const char* name;
    bool needs_root;
    // Makes the file (and what stands around it) in `dir`; returns the path to write.
    std::function<fs::path(const fs::path& dir)> make;
    bool as_other;  // the write runs as another user
    bool written;
    std::function<void(const fs::path& dir)> check;
  } kCases[] = {
      {"symbolic link stays a link", false,
       [&](const fs::path& dir) {
         fs::create_directory(dir / "real");
         platform::WriteFileBytes(dir / "real" / "db.ini", before);
         fs::create_symlink("real/db.ini", dir / "db.ini");
         return dir / "db.ini";
       },
       false, true,
       [&](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "db.ini"));
         EXPECT_EQ(platform::ReadFileBytes(dir / "real" / "db.ini"), after);
       }},
      {"owner and group stay", true,
       [&](const fs::path& dir) {
         platform::WriteFileBytes(dir / "db.ini", before);
         fs::permissions(dir / "db.ini", fs::perms(0640));
         EXPECT_EQ(::chown((dir / "db.ini").c_str(), 33, 33), 0);  // www-data
         return dir / "db.ini";
       },
       false, true,
       [&](const fs::path& dir) {
         struct stat st {};
         ASSERT_EQ(::stat((dir / "db.ini").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 33u);
         EXPECT_EQ(st.st_gid, 33u);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
       }},
      {"read-only file is not written, by root neither", false,
       [&](const fs::path& dir) {
         platform::WriteFileBytes(dir / "db.ini", before);
         fs::permissions(dir / "db.ini", fs::perms(0444));
         return dir / "db.ini";
       },
       false, false, nullptr},
      {"writable file in a directory the writer cannot write to", false,
       [&](const fs::path& dir) {
         fs::create_directory(dir / "fest");
         platform::WriteFileBytes(dir / "fest" / "db.ini", before);
         if (root) {
           EXPECT_EQ(::chown((dir / "fest" / "db.ini").c_str(), kOther, kOther), 0);
         } else {
           fs::permissions(dir / "fest", fs::perms(0555));
         }
         return dir / "fest" / "db.ini";
       },
       true, true, nullptr},
      {"group-writable file of another owner", true,
       [&](const fs::path& dir) {
         platform::WriteFileBytes(dir / "db.ini", before);
         fs::permissions(dir / "db.ini", fs::perms(0664));
         EXPECT_EQ(::chown((dir / "db.ini").c_str(), 0, kOther), 0);
         EXPECT_EQ(::chown(dir.c_str(), 0, kOther), 0);
         fs::permissions(dir, fs::perms(0775));
         return dir / "db.ini";
       },
       true, true,
       [&](const fs::path& dir) {
         struct stat st {};
         ASSERT_EQ(::stat((dir / "db.ini").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 0u);  // the owner a new file could not have kept
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    test::TempDir temp;
    fs::permissions(temp.path(), fs::perms(0755));  // the other user reaches what is inside
    const fs::path file = c.make(temp.path());
    // The write either succeeds, or fails with the writer's message and leaves the file.
    const auto write = [&] {
      try {
        platform::TIniFile(file).WriteString("A", "k", "neu");
        return c.written;
      } catch (const std::runtime_error& e) {
        return !c.written &&
               std::string(e.what()) == "In " + file.string() + " kann nicht geschrieben werden";
      }
    };
    EXPECT_TRUE(c.as_other ? RunAs(kOther, kOther, write) : write());
    EXPECT_EQ(platform::ReadFileBytes(file), c.written ? after : before);
    if (c.check) c.check(temp.path());
    std::error_code ec;  // the temporary directory is removed as its owner can
    fs::permissions(temp.path() / "fest", fs::perms(0755), fs::perm_options::replace, ec);
  }
}

}  // namespace
}  // namespace quilmo
