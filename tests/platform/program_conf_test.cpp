/*
 * Runs ReadProgramConf against real files in a fresh temporary directory and checks whether the
 * settings are taken or ignored, and with what reason. One table-driven test starts from a layout
 * that is accepted, lets a case change its owners, modes or links, and then reads the file once. A
 * second test covers a path where nothing stands. Cases that give files to another user or need a
 * folder owned by root run only as root.
 */
#include "platform/program_conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace quilmo::platform {
namespace {

namespace fs = std::filesystem;

// A program's settings file counts only where nobody but root or the program's own account
// can have put it: the file, the folders above it, and the folders above a link in its place.
TEST(ProgramConfTest, TakenOnlyWhereNobodyElseCanChangeIt) {
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;  // dir holds "app/Scanvo.conf"
    bool needs_root;
    // A piece of the German reason, so one entry such as "gehört " serves for a file and for a
    // folder alike.
    const char* ignored;  // in the reason; empty: taken
  } kCases[] = {
      {"own file in own folders", [](const fs::path&) {}, false, ""},
      {"file everyone may write",
       [](const fs::path& dir) { fs::permissions(dir / "app/Scanvo.conf", fs::perms(0666)); },
       false, "die Datei "},
      {"file the group may write",
       [](const fs::path& dir) { fs::permissions(dir / "app/Scanvo.conf", fs::perms(0664)); },
       false, "die Gruppe "},
      {"folder everyone may write",
       [](const fs::path& dir) { fs::permissions(dir / "app", fs::perms(0777)); }, false,
       "der Ordner "},
      {"a folder further up everyone may write",
       [](const fs::path& dir) { fs::permissions(dir, fs::perms(0777)); }, false, "der Ordner "},
      {"file of another user",
       [=](const fs::path& dir) {
         // A failed ASSERT leaves only this lambda; the loop still goes on to read the file and
         // check the result.
         ASSERT_EQ(::chown((dir / "app/Scanvo.conf").c_str(), kNobody, kNobody), 0);
       },
       true, "gehört "},
      {"folder of another user",
       [=](const fs::path& dir) { ASSERT_EQ(::chown((dir / "app").c_str(), kNobody, kNobody), 0); },
       true, "gehört "},
      {"sticky folder of root further up, as /tmp",
       [](const fs::path& dir) { fs::permissions(dir, fs::perms(01777)); }, true, ""},
      {"sticky folder of another user further up",
       [=](const fs::path& dir) {
         // The sticky bit keeps other users from renaming or deleting entries they don't own, but
         // not the folder's owner. So the same mode 01777 is accepted under root and refused here.
         fs::permissions(dir, fs::perms(01777));
         ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
       },
       true, "gehört "},
      {"link to a file in a folder everyone may write",
       [](const fs::path& dir) {
         fs::create_directory(dir / "open");
         fs::rename(dir / "app/Scanvo.conf", dir / "open/Scanvo.conf");
         // The moved file keeps its mode 0644, so the folder holding the link's target is the only
         // thing wrong.
         fs::permissions(dir / "open", fs::perms(0777));
         fs::create_symlink(dir / "open/Scanvo.conf", dir / "app/Scanvo.conf");
       },
       false, "open"},
      {"link to a safe file",
       [](const fs::path& dir) {
         fs::create_directory(dir / "etc");
         fs::rename(dir / "app/Scanvo.conf", dir / "etc/Scanvo.conf");
         fs::create_symlink(dir / "etc/Scanvo.conf", dir / "app/Scanvo.conf");
       },
       false, ""},
      {"link into nowhere",
       [](const fs::path& dir) {
         fs::remove(dir / "app/Scanvo.conf");
         // The link itself exists though its target doesn't, so this gets a reason, unlike a path
         // with nothing there.
         fs::create_symlink(dir / "fehlt.conf", dir / "app/Scanvo.conf");
       },
       false, "ins Leere"},
      {"a folder in its place",
       [](const fs::path& dir) {
         fs::remove(dir / "app/Scanvo.conf");
         fs::create_directory(dir / "app/Scanvo.conf");
       },
       false, "kann nicht gelesen werden"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file away or own a sticky folder\n",
                  c.name);
      continue;
    }
    test::TempDir temp;
    const fs::path dir = temp / "install";
    fs::create_directories(dir / "app");
    // Modes are set outright because those given at creation are cut by the umask, and the outcome
    // would then vary with the account running the test.
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(dir / "app", fs::perms(0755));
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(temp.Write("install/app/Scanvo.conf", "imagesources=/srv/bilder\r\n"),
                    fs::perms(0644));
    c.arrange(dir);
    const ProgramConf conf = ReadProgramConf(dir / "app/Scanvo.conf");
    if (*c.ignored == '\0') {
      EXPECT_TRUE(conf.taken);
      EXPECT_EQ(conf.ignored, "");
      // The file spells the key "imagesources", so this also shows that lookup ignores case.
      EXPECT_EQ(conf.Value("ImageSources"), "/srv/bilder");
    } else {
      EXPECT_FALSE(conf.taken);
      // An ignored file yields no values, even where it is readable and holds the key.
      EXPECT_EQ(conf.Value("imagesources"), "");
      EXPECT_NE(conf.ignored.find("Scanvo.conf wird nicht beachtet"), std::string::npos)
          << conf.ignored;
      EXPECT_NE(conf.ignored.find(c.ignored), std::string::npos) << conf.ignored;
    }
  }
}

// Settings files are optional: an absent one leaves the reason empty, so a caller can tell it from
// a refused one.
TEST(ProgramConfTest, AMissingFileIsNeitherTakenNorReported) {
  test::TempDir dir;
  const ProgramConf conf = ReadProgramConf(dir / "Konfan.conf");
  EXPECT_FALSE(conf.taken);
  EXPECT_EQ(conf.ignored, "");
  EXPECT_EQ(conf.Value("downloadbase"), "");
}

}  // namespace
}  // namespace quilmo::platform
