/*
 * Builds real schedules on disk, loosens one permission or the owner, and looks for the matching
 * German warning in the text CheckSchedule appends to its report. A second test calls
 * ChangeableFileWarnings directly with a path that does not exist. Modes and ownership come from
 * the real file system, so one case depends on the user running the tests.
 */
#include "scheduler/change_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "scheduler/schedule.h"
#include "support/temp_dir.h"

namespace quilmo::scheduler {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWarned = "kann auch ändern, wer kein Administrator ist";

// /CHECK warns about a schedule, a task file or a task's folder that others may change, and
// ends with 1 then; the service logs the same warnings at its start.
TEST(ChangeGuardTest, CheckWarnsAboutFilesOthersMayChange) {
  // Each row after the first departs from it in one point, so a warning has a single cause: 0775
  // against 0755 adds just the group's write bit, 0020.
  const struct {
    const char* name;
    fs::perms schedule_mode;
    fs::perms script_mode;
    fs::perms folder_mode;
    bool script_owned_by_other;
    const char* warning;  // empty: no warning
  } kCases[] = {
      {"administrators only", fs::perms(0644), fs::perms(0755), fs::perms(0755), false, ""},
      {"schedule writable by all", fs::perms(0666), fs::perms(0755), fs::perms(0755), false,
       "schedule.conf: die Datei "},
      {"script writable by its group", fs::perms(0644), fs::perms(0775), fs::perms(0755), false,
       "Aufgabe A: die Datei "},
      {"folder writable by all", fs::perms(0644), fs::perms(0755), fs::perms(0777), false,
       "Aufgabe A: ihr Ordner "},
      {"script of another user", fs::perms(0644), fs::perms(0755), fs::perms(0755), true,
       "gehört "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.script_owned_by_other && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file away\n", c.name);
      continue;
    }
    test::TempDir dir;
    fs::create_directory(dir / "tasks");
    const fs::path script = dir.Write("tasks/run.sh", "#!/bin/sh\n");
    const fs::path schedule =
        dir.Write("schedule.conf", "[A]\ntask=tasks/run.sh\ndelaytype=MIN\nintervall=5\n");
    // Set explicitly after creation, since the umask could strip write bits such as those of 0666
    // from a new file.
    fs::permissions(schedule, c.schedule_mode);
    fs::permissions(script, c.script_mode);
    fs::permissions(dir / "tasks", c.folder_mode);
    if (c.script_owned_by_other) {
      ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
    }
    std::string report;
    const int code = CheckSchedule(dir.path(), 0, report);
    // Without an expected warning only the phrase's absence is checked; the exit code stays open.
    if (*c.warning == '\0') {
      EXPECT_EQ(report.find(kWarned), std::string::npos) << report;
    } else {
      EXPECT_EQ(code, 1) << report;
      EXPECT_NE(report.find(c.warning), std::string::npos) << report;
      EXPECT_NE(report.find(kWarned), std::string::npos) << report;
    }
  }
}

TEST(ChangeGuardTest, MissingFileGivesNoWarning) {
  test::TempDir dir;
  EXPECT_TRUE(ChangeableFileWarnings(dir / "fehlt.sh").empty());
}

}  // namespace
}  // namespace quilmo::scheduler
