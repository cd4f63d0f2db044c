// The Konfan program as an administrator starts it: where its downloads come from is the
// build's or its installation's Konfan.conf, never the environment.
#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

namespace fs = std::filesystem;

// Konfan starts without a display (so it ends at once, after reading its settings) with the
// variables that once set its download server, certificates and key, which change nothing.
TEST(KonfanProgramTest, TakesItsDownloadServerOnlyFromAnAdministratorsKonfanConf) {
  TempDir install;
  fs::permissions(install.path(), fs::perms(0755));
  const fs::path konfan = install / "Konfan";
  fs::copy_file(fs::path(QUILMO_BIN_DIR) / "Konfan", konfan);
  const fs::path conf = install / "Konfan.conf";
  const std::map<std::string, std::string> env = {
      {"KONFAN_DOWNLOAD_BASE", "https://planted.example"},
      {"KONFAN_CA_FILE", (install / "planted.pem").string()},
      {"KONFAN_UPDATE_KEY", "cGxhbnRlZA=="},
      {"QT_QPA_PLATFORM", ""},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""}};
  const struct {
    const char* name;
    const char* lines;  // of Konfan.conf; nullptr: none
    fs::perms mode;
    const char* said;  // on standard error; nullptr: nothing about the downloads
  } kCases[] = {
      {"no Konfan.conf", nullptr, fs::perms::none, nullptr},
      {"an administrator's Konfan.conf", "downloadbase=https://127.0.0.1:8443/\r\n",
       fs::perms(0644), "Nicht eingebaut, aus "},
      {"Konfan.conf the group may change", "downloadbase=https://127.0.0.1:8443/\r\n",
       fs::perms(0664), "Konfan.conf wird nicht beachtet"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(conf);
    if (c.lines != nullptr) {
      install.Write("Konfan.conf", c.lines);
      fs::permissions(conf, c.mode);
    }
    const auto r = RunProgram(konfan, {}, env, install.path());
    EXPECT_NE(r.exit_code, 0);  // no display
    EXPECT_EQ(r.err.find("planted"), std::string::npos) << r.err;
    if (c.said == nullptr) {
      EXPECT_EQ(r.err.find("Konfan.conf"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Nicht eingebaut"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.err.starts_with("Konfan: ")) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(conf.string()), std::string::npos) << r.err;
    }
  }
  EXPECT_NE(RunProgram(konfan, {"--help"}).out.find("Konfan.conf"), std::string::npos);
}

}  // namespace
}  // namespace quilmo::test
