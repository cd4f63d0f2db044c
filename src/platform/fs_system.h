// The system's side of reading files (platform/<os>/fs.cpp), for platform/fs.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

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

 private:
  intptr_t handle_;
};

}  // namespace quilmo::platform
