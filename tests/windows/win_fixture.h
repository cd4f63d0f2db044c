// What the Windows platform tests set up around the code under test, which the platform
// layer has no call for: file attributes, another program's handle on a file, registry
// entries, the system's code page. The tests themselves use the platform's headers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quilmo::platform::test {

inline constexpr uint32_t kAttributeReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY
inline constexpr uint32_t kAttributeHidden = 0x2;    // FILE_ATTRIBUTE_HIDDEN
inline constexpr uint32_t kAttributeArchive = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
inline constexpr uint32_t kAttributeNormal = 0x80;   // FILE_ATTRIBUTE_NORMAL
inline constexpr int kErrorFileNotFound = 2;         // ERROR_FILE_NOT_FOUND

bool SetAttributes(const std::filesystem::path& file, uint32_t attributes);
uint32_t Attributes(const std::filesystem::path& file);

// The ANSI code page of the system (GetACP).
unsigned AnsiCodePage();

// The access another program lets others have to a file it holds open.
enum class Sharing { kNone, kRead, kReadWrite, kReadWriteDelete };

// "Another program's" handle on a file, opened for reading and writing with `sharing`, as
// editors, backups and virus scanners hold files.
class FileHold {
 public:
  FileHold(const std::filesystem::path& file, Sharing sharing);
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  bool valid() const;
  // The file's content as the holder sees it.
  std::string Read() const;

 private:
  void* handle_;
};

// Makes `link` a symbolic link to the file `target`, as an administrator's mklink does;
// false where the system refuses or makes something else than a link the system reports as
// one (a reparse point of the symbolic link kind).
bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);
bool IsSymbolicLink(const std::filesystem::path& path);
// Makes `junction` a new folder that is a junction to the folder `target`; false where the
// system refuses (Wine 8 has no junctions).
bool MakeJunction(const std::filesystem::path& junction, const std::filesystem::path& target);

// Lets Everyone change `path` itself (a link, not its target): one entry more in its access
// list. False when the system refuses or does not keep the entry.
bool LetEveryoneChange(const std::filesystem::path& path);

// The memory this process holds for itself alone (private bytes: heap and private mappings,
// not the pages of a mapped file).
size_t PrivateMemory();

// Sets (removes) the App Paths entry "path" of `app` for the user or the machine, as an
// installer writes it; false when it cannot be set.
bool SetAppPath(bool machine, const std::string& app, const std::string& path);
void RemoveAppPaths(const std::string& app);

}  // namespace quilmo::platform::test
