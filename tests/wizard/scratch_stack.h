// A scratch installation for the wizard's tests: App Paths files, the web stack and a
// working directory, all in a temporary directory, with the environment put back after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace quilmo::wizard {

class ScratchStack : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    for (const char* name : {"XDG_CONFIG_HOME", "QUILMO_SYSCONFDIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name,
                              value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", (root_ / "user").c_str(), 1);
    ::setenv("QUILMO_SYSCONFDIR", (root_ / "machine").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(root_ / "tmp");
    std::filesystem::create_directories(root_ / "stack/files/templates");
    std::filesystem::create_directories(root_ / "stack/htdocs/config");
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::current_path(root_ / "work");
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void RegisterUser(const std::string& path) {
    root_.Write("user/Quilmo/AppPaths.ini", "[divavuvuz]\r\npath=" + path + "\r\n");
  }
  void RegisterMachine(const std::string& path) {
    root_.Write("machine/AppPaths.ini", "[divavuvuz]\r\npath=" + path + "\r\n");
  }
  std::string Stack() const { return (root_ / "stack").string(); }
  std::string DbIni() const { return root_.Read("stack/htdocs/config/db.ini"); }
  void WriteDbIni(const std::string& text) { root_.Write("stack/htdocs/config/db.ini", text); }

  test::TempDir root_;
  std::filesystem::path old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace quilmo::wizard
