// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quilmo::test {

class TempDir {
 public:
  TempDir();
  // A temporary directory inside `parent` (a file system in memory, say, for a test that
  // writes thousands of times).
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `bytes` to `name` inside the directory and returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view bytes) const;
  // Reads a file inside the directory; empty when missing.
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quilmo::test
