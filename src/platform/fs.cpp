// Files and directories: what reads the same on every system.
#include "platform/fs.h"

#include <algorithm>

#include "platform/fs_system.h"

namespace quilmo::platform {
namespace fs = std::filesystem;
namespace {

// The content of `file` from `offset`, at most `limit` bytes, in a `Buffer` (a byte
// container with resize), read straight into it: sized by the file, grown should the file
// grow meanwhile.
template <typename Buffer>
std::optional<Buffer> ReadWholeFile(const fs::path& file, uint64_t offset = 0,
                                    size_t limit = SIZE_MAX) {
  FileReader reader(file);
  const std::optional<uint64_t> rest = reader.SeekTo(offset);
  if (!rest) return std::nullopt;
  Buffer data;
  // Room to see the end, unless the limit comes first.
  data.resize(static_cast<size_t>(std::min<uint64_t>(*rest + 1, limit)));
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= limit) break;
      data.resize(std::min(data.size() * 2, limit));
    }
    const std::optional<size_t> n = reader.Read(data.data() + filled, data.size() - filled);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    filled += *n;
  }
  data.resize(filled);
  return data;
}

}  // namespace

fs::path ProgramDir() { return ProgramPath().parent_path(); }

std::optional<std::string> ReadFileBytes(const fs::path& file) {
  return ReadWholeFile<std::string>(file);
}

std::optional<std::string> ReadFilePrefix(const fs::path& file, size_t limit) {
  return ReadWholeFile<std::string>(file, 0, limit);
}

std::optional<LargeBytes> ReadLargeFile(const fs::path& file, uint64_t offset) {
  return ReadWholeFile<LargeBytes>(file, offset);
}

bool RemoveEmptyDirectory(const fs::path& dir) noexcept {
  if (!DirectoryExists(dir)) return false;
  // Both systems' calls under std::filesystem::remove (rmdir, RemoveDirectoryW) refuse a
  // directory that holds anything.
  std::error_code ec;
  return fs::remove(dir, ec);
}

}  // namespace quilmo::platform
