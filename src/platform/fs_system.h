// The system's side of reading files (platform/<os>/fs.cpp), for platform/fs.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace quilmo::platform {

// A file opened for reading, sharing it with programs that write, rename or delete it (and
// on Windows waiting a moment for one that holds it without sharing).
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& file);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Moves to `offset` and returns how many bytes the file holds from there as its size is
  // now (0 past the end); nullopt when the file is not open or the system refuses.
  std::optional<uint64_t> SeekTo(uint64_t offset);
  // Reads up to `size` bytes; 0 at the end, nullopt on a read error.
  std::optional<size_t> Read(void* into, size_t size);
  // The system's error code of the open or read that failed last; 0 when none failed.
  int error() const { return error_; }

 private:
  intptr_t handle_;
  int error_ = 0;
};

// The fault lane's seam (SetFileFaultHook): whether this step of a file write is to fail;
// false unless a test installed a hook. Each system's file code asks before every such step.
bool InjectedFault(FileStep step) noexcept;

// The part of the name of ReplaceFileDurably's temporary files for `file` that comes before
// their six random characters: "." + the file name + ".quilmo-neu.".
std::string TemporaryPrefix(const std::filesystem::path& file);
constexpr size_t kTemporaryRandomChars = 6;

// Removes `temp`, a temporary file of an interrupted write, unless a write still holds it.
bool RemoveAbandonedTemporary(const std::filesystem::path& temp) noexcept;

}  // namespace quilmo::platform
