// Files and directories: what reads the same on every system.
#include "platform/fs.h"

#include <algorithm>
#include <atomic>

#include "platform/fs_system.h"
#include "platform/system_error.h"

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

std::atomic<FileFaultHook> g_fault_hook = nullptr;

}  // namespace

bool InjectedFault(FileStep step) noexcept {
  const FileFaultHook hook = g_fault_hook;
  return hook != nullptr && hook(step);
}

void SetFileFaultHook(FileFaultHook hook) { g_fault_hook = hook; }

std::string TemporaryPrefix(const fs::path& file) {
  return "." + PathToUtf8(file.filename()) + ".quilmo-neu.";
}

int RemoveInterruptedWrites(const fs::path& file) noexcept {
  try {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string prefix = TemporaryPrefix(file);
    int removed = 0;
    for (const std::string& name : ListDirectory(dir)) {
      if (name.size() != prefix.size() + kTemporaryRandomChars || !name.starts_with(prefix)) {
        continue;
      }
      if (RemoveAbandonedTemporary(dir / PathFromUtf8(name))) ++removed;
    }
    return removed;
  } catch (...) {
    return 0;
  }
}

fs::path ProgramDir() { return ProgramPath().parent_path(); }

std::optional<std::string> ReadFileBytes(const fs::path& file) {
  return ReadWholeFile<std::string>(file);
}

std::optional<std::string> UnreadableFileReason(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() == fs::file_type::directory) return "an ihrer Stelle steht ein Verzeichnis";
  FileReader reader(file);
  char first = 0;
  if (!reader.SeekTo(0) || !reader.Read(&first, 1)) {
    return SystemErrorText(reader.error() != 0 ? reader.error() : ec.value());
  }
  return std::nullopt;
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
