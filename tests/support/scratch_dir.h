// A fresh directory for a platform test, named with umlauts, made and removed through the
// platform layer and the standard library only, so that the same tests run on every system.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/random.h"
#include "platform/user.h"

namespace quilmo::platform::test {

class ScratchDir {
 public:
  ScratchDir() {
    path_ = PathFromUtf8(TempDirectory() + "Qülmo Tëst " + std::to_string(RandomBelow(1u << 30)));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Read-only entries are made writable first, or Windows refuses to delete them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path operator/(std::string_view utf8) const {
    return path_ / PathFromUtf8(utf8);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quilmo::platform::test
