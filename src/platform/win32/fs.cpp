// Windows files and directories: wide paths, Win32 file handles, ReplaceFileW.
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "platform/change_rights.h"
#include "platform/fs_system.h"
#include "platform/random.h"
#include "platform/system_error.h"
#include "platform/win32/security.h"
#include "platform/win32/wide.h"

namespace quilmo::platform {
namespace fs = std::filesystem;
using win32::Handle;

namespace {

bool WriteAll(HANDLE file, std::string_view bytes) {
  if (InjectedFault(FileStep::kWrite)) {
    // As a full disk does it: part of the bytes is stored, then the write is refused.
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size() / 2), &written, nullptr);
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Another program may hold a file for a moment without sharing it (a virus scanner, a
// backup): such a refusal is tried again for about half a second before it counts.
constexpr int kSharingRetries = 10;
constexpr DWORD kSharingRetryPauseMs = 50;

bool IsSharingError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

HANDLE OpenFile(const fs::path& file, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  for (int attempt = 0;; ++attempt) {
    HANDLE h = ::CreateFileW(file.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE || !IsSharingError(::GetLastError()) ||
        attempt == kSharingRetries) {
      return h;
    }
    ::Sleep(kSharingRetryPauseMs);
  }
}

// FlushFileBuffers, or the fault lane's I/O error.
bool Flush(HANDLE file) {
  if (InjectedFault(FileStep::kSync)) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return ::FlushFileBuffers(file) != 0;
}

[[noreturn]] void ThrowSystemError(DWORD error, const fs::path& file) {
  throw std::system_error(static_cast<int>(error), SystemErrorCategory(),
                          "Datei \"" + PathToUtf8(file) + "\" kann nicht geschrieben werden");
}

[[noreturn]] void ThrowPlantedLink(const fs::path& file, const std::string& why) {
  throw std::system_error(static_cast<int>(ERROR_ACCESS_DENIED), SystemErrorCategory(),
                          "Datei \"" + PathToUtf8(file) +
                              "\" wird nicht geschrieben: sie ist ein Verweis, den jemand mit "
                              "weniger Rechten angelegt haben kann (" +
                              why +
                              "). Bitte den Verweis durch die Datei selbst ersetzen oder ihn "
                              "und den Ordner seines Ziels nur den Administratoren, SYSTEM oder "
                              "dem Konto des Programms zum Ändern geben");
}

// Whether `path` is a symbolic link or a junction (other reparse points, as a cloud drive's
// files, are the files themselves).
bool IsLink(const fs::path& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// The symbolic links and junctions that `file` and the folders on its path are.
std::vector<fs::path> LinksOnThePath(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec).lexically_normal();
  std::vector<fs::path> links;
  fs::path at = absolute.root_path();
  for (const fs::path& part : absolute.relative_path()) {
    at /= part;
    if (IsLink(at)) links.push_back(at);
  }
  return links;
}

// The file that a write of `file` writes: `file` itself where no symbolic link or junction
// is on its path; otherwise, as on other systems, the link's target, but only where no one
// with fewer rights than this program could have planted the link: each link on the path and
// the folder that holds the target may be changed only by Administrators, SYSTEM,
// TrustedInstaller or this program's account (the folders above the target belong to the
// system, as for the files whose content decides what a service runs). Throws the planted
// link's error otherwise, and the system's error for a link whose target is not there.
fs::path WriteTarget(const fs::path& file) {
  const std::vector<fs::path> links = LinksOnThePath(file);
  if (links.empty()) return file;
  for (const fs::path& link : links) {
    if (const std::string why = LinkChangeableByOthers(link); !why.empty()) {
      ThrowPlantedLink(file, "der Verweis " + PathToUtf8(link) + ": " + why);
    }
  }
  // The target, all links on the way followed, as the system resolves it; for a file that is
  // not there yet, its folder's. A link whose target is missing fails to open.
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec).lexically_normal();
  const bool is_there = ::GetFileAttributesW(absolute.c_str()) != INVALID_FILE_ATTRIBUTES;
  const fs::path opened = is_there ? absolute : absolute.parent_path();
  const Handle h(::CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) ThrowSystemError(::GetLastError(), file);
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(h.get(), target.data(), static_cast<DWORD>(target.size()), 0);
    if (n == 0) ThrowSystemError(::GetLastError(), file);
    if (n < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(n + 1);
  }
  // "\\?\C:\..." and "\\?\UNC\server\..." as people write them.
  if (target.starts_with(L"\\\\?\\UNC\\")) {
    target = L"\\\\" + target.substr(8);
  } else if (target.starts_with(L"\\\\?\\")) {
    target = target.substr(4);
  }
  if (!is_there) target = (fs::path(target) / absolute.filename()).native();
  const fs::path resolved(target);
  const std::string why = ChangeableByOthers(resolved.parent_path());
  if (!why.empty()) {
    ThrowPlantedLink(file, "der Ordner " + PathToUtf8(resolved.parent_path()) + ": " + why);
  }
  return resolved;
}

// Rewrites an existing file where it stands, for a directory that takes no new file or a
// file that another program holds open without letting it be replaced. Other programs may go
// on reading and writing it, as they allowed us to.
void RewriteInPlace(const fs::path& file, const fs::path& shown, std::string_view bytes) {
  Handle h(OpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL));
  if (!h.valid() || !WriteAll(h.get(), bytes) || !::SetEndOfFile(h.get()) || !Flush(h.get())) {
    ThrowSystemError(::GetLastError(), shown);
  }
}

// Whether another program holds `file` open without delete sharing, so that it cannot be
// replaced; a hold that ends within moments (a virus scanner's look) is waited for. Asked
// before the replace, since a refused replace can leave the system's own temporary files.
bool HeldWithoutDeleteSharing(const fs::path& file) {
  const HANDLE h = OpenFile(file, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return IsSharingError(::GetLastError());
  ::CloseHandle(h);
  return false;
}

// Puts `temp` in the place of `file`. Returns the system's error, 0 on success.
DWORD MoveIntoPlace(const fs::path& temp, const fs::path& file, bool exists) {
  if (InjectedFault(FileStep::kRename)) return ERROR_DISK_FULL;
  // ReplaceFileW gives the new file the old one's security and streams; where it cannot
  // (another volume, a file system without the call), a replacing move does.
  if (exists && ::ReplaceFileW(file.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr)) {
    return 0;
  }
  if (::MoveFileExW(temp.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return ::GetLastError();
}

}  // namespace

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(win32::Widen(utf8)); }

std::string PathToUtf8(const fs::path& path) { return win32::Narrow(path.native()); }

fs::path ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

int SetCurrentDir(const fs::path& dir) noexcept {
  return ::SetCurrentDirectoryW(dir.c_str()) != 0 ? 0 : static_cast<int>(::GetLastError());
}

FileReader::FileReader(const fs::path& file)
    : handle_(reinterpret_cast<intptr_t>(
          OpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN))) {
  if (reinterpret_cast<HANDLE>(handle_) == INVALID_HANDLE_VALUE) {
    error_ = static_cast<int>(::GetLastError());
  }
}

FileReader::~FileReader() {
  if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
}

std::optional<uint64_t> FileReader::SeekTo(uint64_t offset) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER size{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return std::nullopt;
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > 0 && !::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return std::nullopt;
  const auto total = static_cast<uint64_t>(std::max<LONGLONG>(size.QuadPart, 0));
  return total > offset ? total - offset : 0;
}

std::optional<size_t> FileReader::Read(void* into, size_t size) {
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into,
                  static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr)) {
    return std::nullopt;
  }
  return got;
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid() || !WriteAll(h.get(), bytes)) {
    throw std::runtime_error("Datei \"" + PathToUtf8(file) + "\" kann nicht erstellt werden. " +
                             win32::ErrorText(::GetLastError()));
  }
}

HeldFile::HeldFile(const fs::path& file)
    : handle_(reinterpret_cast<intptr_t>(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                       nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr))) {}

HeldFile::~HeldFile() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool HeldFile::is_open() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

std::optional<FileView> HeldFile::Map() const {
  if (!is_open()) return std::nullopt;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return std::nullopt;
  if (size.QuadPart == 0) return FileView();  // an empty file cannot be mapped
  if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) return std::nullopt;
  // The view keeps the mapping alive; its own handle is not needed beyond this.
  const Handle mapping(::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return std::nullopt;
  const void* data = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (data == nullptr) return std::nullopt;
  return FileView(static_cast<const char*>(data), static_cast<size_t>(size.QuadPart));
}

FileView::~FileView() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

void AppendToFile(const fs::path& shown, std::string_view bytes) {
  const fs::path file = WriteTarget(shown);
  Handle h(::CreateFileW(file.c_str(), FILE_APPEND_DATA | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  const auto fail = [&] {
    throw std::runtime_error("Datei \"" + PathToUtf8(shown) + "\" kann nicht geschrieben werden. " +
                             win32::ErrorText(::GetLastError()));
  };
  if (!h.valid() || !::GetFileSizeEx(h.get(), &size) ||
      !::SetFilePointerEx(h.get(), LARGE_INTEGER{}, nullptr, FILE_END)) {
    fail();
  }
  if (!WriteAll(h.get(), bytes)) {
    const DWORD error = ::GetLastError();
    // The part that went in is taken back: the file ends with whole lines.
    if (::SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN)) ::SetEndOfFile(h.get());
    ::SetLastError(error);
    fail();
  }
}

void ReplaceFileDurably(const fs::path& shown, std::string_view bytes) {
  // Through a link, its target is written and the link stays a link.
  const fs::path file = WriteTarget(shown);
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ThrowSystemError(ERROR_ACCESS_DENIED, shown);
  }
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ThrowSystemError(ERROR_DIRECTORY, shown);
  }
  // A file that another program holds open without delete sharing (an editor, a backup) is
  // written in place, as the profile functions write it.
  if (exists && HeldWithoutDeleteSharing(file)) return RewriteInPlace(file, shown, bytes);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  // A temporary file of this program's naming, made anew (never one that is there), held
  // without sharing while it is written.
  fs::path temp;
  Handle h;
  for (int attempt = 0; attempt < 100 && !h.valid(); ++attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = TemporaryPrefix(file);
    for (size_t i = 0; i < kTemporaryRandomChars; ++i) name += kChars[RandomBelow(36)];
    temp = dir / PathFromUtf8(name);
    h.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!h.valid()) {
    const DWORD error = ::GetLastError();
    if (exists && error == ERROR_ACCESS_DENIED) return RewriteInPlace(file, shown, bytes);
    ThrowSystemError(error, shown);
  }
  const auto fail = [&](DWORD error) {
    h.reset();
    ::DeleteFileW(temp.c_str());
    ThrowSystemError(error, shown);
  };
  if (!WriteAll(h.get(), bytes) || !Flush(h.get())) fail(::GetLastError());
  h.reset();
  DWORD error = MoveIntoPlace(temp, file, exists);
  // A hold that began since the question above: the system refuses with a sharing or access
  // error (a read-only file was refused above).
  if (exists && (IsSharingError(error) || error == ERROR_ACCESS_DENIED ||
                 error == ERROR_UNABLE_TO_REMOVE_REPLACED)) {
    ::DeleteFileW(temp.c_str());
    return RewriteInPlace(file, shown, bytes);
  }
  if (error != 0) fail(error);
  // The attributes are set again, as not every file system carries them over.
  if (exists) ::SetFileAttributesW(file.c_str(), attributes);
}

bool RemoveAbandonedTemporary(const fs::path& temp) noexcept {
  // A write in progress holds its temporary file without sharing, so the system refuses.
  const DWORD attributes = ::GetFileAttributesW(temp.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  return ::DeleteFileW(temp.c_str()) != 0;
}

std::optional<FileStamp> StampOf(const fs::path& file) noexcept {
  const HANDLE h = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
  return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                   join(info.nFileSizeHigh, info.nFileSizeLow),
                   static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                             info.ftLastWriteTime.dwLowDateTime))};
}

bool FileExists(const fs::path& file) noexcept {
  const DWORD a = ::GetFileAttributesW(file.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const fs::path& dir) noexcept {
  const DWORD a = ::GetFileAttributesW(dir.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DeleteFileIfExists(const fs::path& file) noexcept {
  if (::DeleteFileW(file.c_str())) return true;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::vector<std::string> ListDirectory(const fs::path& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((dir / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quilmo::platform
