// Files and directories: the program's place, the current directory, whole-file I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory.h"

namespace quilmo::platform {

// A path from UTF-8 text, and a path as UTF-8 text. Text becomes a path only this way: on
// Windows a path holds wide characters, and one made straight from a std::string would
// read its bytes in another code page.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// Full path of the running program file, and the directory that holds it.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramDir();

// Sets the process's current directory. Returns 0, or the system's error code when that
// fails (its text: SystemErrorText).
int SetCurrentDir(const std::filesystem::path& dir) noexcept;

// Whole content of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// Why `file`, which is there, cannot be read, in the system's words ("Permission denied"), or
// that a directory stands in its place; nullopt when there is no such file or it can be read.
// A file that exists but cannot be read is no empty file: callers refuse it.
std::optional<std::string> UnreadableFileReason(const std::filesystem::path& file);

// At most the first `limit` bytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFilePrefix(const std::filesystem::path& file, size_t limit);

// The content of a file of many megabytes (a page image) from `offset` to its end, in memory
// from LargeAllocator; nullopt when it cannot be opened or read.
using LargeBytes = std::vector<uint8_t, LargeAllocator<uint8_t>>;
std::optional<LargeBytes> ReadLargeFile(const std::filesystem::path& file, uint64_t offset = 0);

// Writes `bytes` to `file`, created anew. Throws std::runtime_error
// ("Datei "<file>" kann nicht erstellt werden. <reason>") on failure.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

// A file's whole content mapped read-only: its bytes are the file's own pages, read from disk
// as they are touched and dropped again under memory pressure, so that even a file of
// hundreds of megabytes takes none of the program's own memory. Empty for an empty file.
class FileView {
 public:
  FileView() = default;
  FileView(FileView&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FileView& operator=(FileView&&) = delete;
  ~FileView();
  std::string_view bytes() const { return {data_, size_}; }

 private:
  friend class HeldFile;
  FileView(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// A file opened for reading that no other program may change, rename or delete while it is
// held (Windows: opened without write or delete sharing; elsewhere the directory's rights
// have to keep others out). Reads go through the one handle.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& file);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool is_open() const;
  // The whole content as it is now, mapped through the one handle; nullopt when the file is
  // not open or cannot be mapped (larger than the address space, say).
  std::optional<FileView> Map() const;

 private:
  intptr_t handle_;
};

// The file version of a program's version resource ("2.0.1.0"); nullopt where there is
// none or the system keeps no such resource.
std::optional<std::string> ProgramFileVersion(const std::filesystem::path& file);

// Appends `bytes` (whole lines) to the end of `file` in one write, creating it when it does
// not exist; other programs may read it meanwhile. A link is written through only as
// ReplaceFileDurably does. A write that the system cuts short (a full
// disk) is taken back, so the file holds the whole bytes or none of them. Throws
// std::runtime_error ("Datei "<file>" kann nicht geschrieben werden. <reason>") on failure.
void AppendToFile(const std::filesystem::path& file, std::string_view bytes);

// Replaces `file` with `bytes` durably and whole: the bytes go to a temporary file of this
// program's own naming in the same directory (".<name>.quilmo-neu.<6 characters>"), are
// flushed to disk and then renamed onto `file`, and the directory is flushed, so a crash
// leaves either the old or the new content. The file keeps what it is: a symbolic link stays a
// link and its target is written, but only where no one with fewer rights than this program
// could have planted it (POSIX: the link, each link it leads through and every directory on
// the way to its target belong to root or to this program's user and are not writable by
// group or others, a root-owned sticky directory excepted; otherwise nothing is written and
// the error says why); an existing file keeps its access mode, owner and group.
// Where a new file cannot be made in the directory or cannot keep the owner, the existing
// file is rewritten in place (and its old bytes written back should that fail). A read-only
// file (no write bit, for the administrator too) and a directory in the file's place are not
// written. On Windows the new file takes the old one's attributes, and a file with the
// read-only attribute is not written; a file that another program holds open without
// letting it be replaced is rewritten in place where that program lets others write, and a
// file held without any sharing is waited for about half a second (reads wait so too).
// Throws std::system_error on failure, its text "Datei "<file>" kann nicht geschrieben
// werden: <the system's reason>"; `file` is then unchanged and no temporary file is left.
void ReplaceFileDurably(const std::filesystem::path& file, std::string_view bytes);

// Removes what writes of `file` that were cut short (a killed program, a power cut) left
// beside it: ReplaceFileDurably's temporary files for that file name and nothing else. A
// temporary file that a write in another process still holds is left alone. Returns how
// many files were removed.
int RemoveInterruptedWrites(const std::filesystem::path& file) noexcept;

// The steps of writing a file, as the fault lane's seam names them.
enum class FileStep { kWrite = 0, kSync = 1, kRename = 2 };
// The fault lane's seam: a function that only the test programs install (no shipped program
// does, and none reads anything for it from its environment). When installed, it is asked
// before every write, flush to disk and rename of ReplaceFileDurably, AppendToFile and
// WriteFileBytes; true makes that step fail as the system would fail it: a write stores half
// its bytes and reports a full disk, a flush reports an I/O error, a rename a full disk.
using FileFaultHook = bool (*)(FileStep step);
void SetFileFaultHook(FileFaultHook hook);

// What shows that a file changed: its identity (device and inode; on Windows the volume and
// the file index), its size and the time of its last modification.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own unit
  bool operator==(const FileStamp&) const = default;
};
// The stamp of `file` (links followed); nullopt when it cannot be had.
std::optional<FileStamp> StampOf(const std::filesystem::path& file) noexcept;

bool FileExists(const std::filesystem::path& file) noexcept;  // a regular file
bool DirectoryExists(const std::filesystem::path& dir) noexcept;
// Deletes `file` if it exists; false when it exists and cannot be deleted.
bool DeleteFileIfExists(const std::filesystem::path& file) noexcept;

// Names of the entries of `dir` in name order; empty when it cannot be listed.
std::vector<std::string> ListDirectory(const std::filesystem::path& dir);

// Removes `dir` when it is an empty directory; false when it is not removed (it holds
// something, is no directory, or the system refuses).
bool RemoveEmptyDirectory(const std::filesystem::path& dir) noexcept;

}  // namespace quilmo::platform
