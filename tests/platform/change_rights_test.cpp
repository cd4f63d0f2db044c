/*
 * Checks the reason text that ChangeableByOthers returns for real files, folders and links whose
 * mode or owner is set beforehand. An empty result means that it found nobody else who may change
 * the path.
 */
#include "platform/change_rights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace quilmo::platform {
namespace {

namespace fs = std::filesystem;

TEST(ChangeRightsTest, GroupOrOthersWritingOrAnotherOwnerCount) {
  const struct {
    const char* name;
    fs::perms mode;
    bool other_owner;
    const char* reason;  // empty: nobody else may change it
  } kCases[] = {
      {"own, 0644", fs::perms(0644), false, ""},
      {"own, read-only", fs::perms(0444), false, ""},
      {"group writes", fs::perms(0664), false, "die Gruppe "},
      {"all write", fs::perms(0646), false, "alle dürfen schreiben"},
      {"another owner", fs::perms(0644), true, "gehört "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Skips this one case instead of the whole test, so the mode cases still count without root.
    if (c.other_owner && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file away\n", c.name);
      continue;
    }
    test::TempDir dir;
    const fs::path file = dir.Write("schedule.conf", "[A]\n");
    // Set after writing, because the mode of a new file depends on the umask.
    fs::permissions(file, c.mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    const std::string reason = ChangeableByOthers(file);
    // Needs its own branch: searching for an empty fragment succeeds in any text.
    if (*c.reason == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

TEST(ChangeRightsTest, FolderAndLinkTarget) {
  test::TempDir dir;
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0777));
  EXPECT_NE(ChangeableByOthers(dir / "shared").find("alle dürfen schreiben"), std::string::npos);
  // A link counts as what it names.
  const fs::path target = dir.Write("shared/task.sh", "#!/bin/sh\n");
  fs::permissions(target, fs::perms(0666));
  fs::create_symlink(target, dir / "task.sh");
  EXPECT_NE(ChangeableByOthers(dir / "task.sh"), "");
  // A missing path also gives an empty text, so that result does not prove that the path exists.
  EXPECT_EQ(ChangeableByOthers(dir / "missing"), "");
}

}  // namespace
}  // namespace quilmo::platform
