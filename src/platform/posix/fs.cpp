// POSIX files and directories.
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/change_rights.h"
#include "platform/fs_system.h"
#include "platform/system_error.h"

namespace quilmo::platform {
namespace fs = std::filesystem;
namespace {

// Implements file access on POSIX calls: reading in pieces, mapping, writing, appending, durable
// replacement and simple queries. Fd owns a descriptor within one function, while FileReader and
// HeldFile keep theirs for as long as they live. The writing functions share WriteAll and close
// explicitly, so that a late error is still reported. ReplaceFileDurably builds a new file beside
// the old one and renames it into place, and falls back to RewriteInPlace where the directory or
// the ownership does not allow that.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up, so that the caller can close it and check the result without the
  // destructor closing it a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `bytes`; false with errno set when the system refuses or runs out of room.
bool WriteAll(int fd, std::string_view bytes) {
  if (InjectedFault(FileStep::kWrite)) {
    // As a full disk does it: part of the bytes is stored, then the write is refused.
    (void)!::write(fd, bytes.data(), bytes.size() / 2);
    errno = ENOSPC;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// fsync, or the fault lane's I/O error.
int Sync(int fd) {
  if (InjectedFault(FileStep::kSync)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// rename, or the fault lane's full disk.
int Rename(const fs::path& from, const fs::path& to) {
  if (InjectedFault(FileStep::kRename)) {
    errno = ENOSPC;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// "Datei "<file>" kann nicht <done> werden. <reason>": `done` is "erstellt" for a file
// written anew, "geschrieben" for one written to.
[[noreturn]] void ThrowFileError(const fs::path& file, const char* done, int err) {
  throw std::runtime_error("Datei \"" + file.string() + "\" kann nicht " + done + " werden. " +
                           SystemErrorText(err));
}

}  // namespace

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(utf8); }

std::string PathToUtf8(const fs::path& path) { return path.string(); }

fs::path ProgramPath() {
  std::error_code ec;
  // On Linux this link leads to the running program's file.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "/proc/self/exe");
  return p;
}

int SetCurrentDir(const fs::path& dir) noexcept { return ::chdir(dir.c_str()) == 0 ? 0 : errno; }

FileReader::FileReader(const fs::path& file) : handle_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (handle_ < 0) error_ = errno;
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<uint64_t> FileReader::SeekTo(uint64_t offset) {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) error_ = errno;
    return std::nullopt;
  }
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
  return size > offset ? size - offset : 0;
}

std::optional<size_t> FileReader::Read(void* into, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      error_ = errno;
      return std::nullopt;
    }
  }
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  // The old content is gone as soon as this succeeds, so a later failure leaves a partial file.
  // ReplaceFileDurably is the way to keep the old content until the new one is complete.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) ThrowFileError(file, "erstellt", errno);
  if (!WriteAll(fd.get(), bytes)) ThrowFileError(file, "erstellt", errno);
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd.release()) != 0) ThrowFileError(file, "erstellt", errno);
}

HeldFile::HeldFile(const fs::path& file) : handle_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool HeldFile::is_open() const { return handle_ >= 0; }

std::optional<FileView> HeldFile::Map() const {
  if (handle_ < 0) return std::nullopt;
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // mmap refuses a length of 0, so an empty file gets an empty view, which its destructor does not
  // unmap.
  if (st.st_size == 0) return FileView();
  // Matters where size_t is narrower than the file size, as in a 32-bit process.
  if (static_cast<uintmax_t>(st.st_size) > SIZE_MAX) return std::nullopt;
  const auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  ::madvise(data, size, MADV_SEQUENTIAL);  // read once, front to back
  // The view takes over the mapping and unmaps it. The mapping stays valid after the descriptor is
  // closed.
  return FileView(static_cast<const char*>(data), size);
}

FileView::~FileView() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

std::optional<std::string> ProgramFileVersion(const fs::path& /*file*/) { return std::nullopt; }

namespace {

// The file a path names after following symbolic links, so that a write through a link
// writes its target and the link stays a link. A dangling link names its missing target.
fs::path FollowLinks(fs::path file) {
  // The limit ends the walk when links lead in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing file ends the walk as well, and its name is the result.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) break;
    // A relative target counts from the link's own directory: /etc/a pointing to b gives /etc/b.
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

// Why a write must not go through `file`: it is a symbolic link that someone with fewer
// rights than this program could have planted (the rule sshd's StrictModes applies): the
// link, each link it leads through and every directory on the way to its target must be
// owned by root or by this program's user and not be writable by group or others (a
// directory of root's with the sticky bit, /tmp, counts as safe: no one else can move what
// is ours in it). Empty when `file` is no link or one that passes.
std::string PlantedLinkReason(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  const uid_t me = ::geteuid();
  const auto trusted_owner = [me](uid_t uid) { return uid == 0 || uid == me; };
  fs::path at = file;
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (!trusted_owner(st.st_uid)) {
      return "der Verweis " + at.string() + " gehört dem Benutzer " + std::to_string(st.st_uid);
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  std::error_code ec;
  fs::path dir = fs::absolute(at, ec).lexically_normal().parent_path();
  for (;; dir = dir.parent_path()) {
    if (const std::string why = FolderChangeableByOthers(dir); !why.empty()) {
      return "der Ordner " + dir.string() + ": " + why;
    }
    if (dir == dir.parent_path()) break;
  }
  return {};
}

[[noreturn]] void ThrowPlantedLink(const fs::path& file, const std::string& why) {
  throw std::system_error(EPERM, SystemErrorCategory(),
                          "Datei \"" + file.string() +
                              "\" wird nicht geschrieben: sie ist ein Verweis, den jemand mit "
                              "weniger Rechten angelegt haben kann (" +
                              why +
                              "). Bitte den Verweis durch die Datei selbst ersetzen oder ihn "
                              "und die Ordner bis zu seinem Ziel root oder dem Benutzer des "
                              "Programms geben, ohne Schreibrecht für Gruppe und andere");
}

[[noreturn]] void ThrowWriteError(const fs::path& file, int err) {
  throw std::system_error(err, SystemErrorCategory(),
                          "Datei \"" + file.string() + "\" kann nicht geschrieben werden");
}

// Rewrites an existing file where it stands: for a file whose directory takes no new
// file, or whose owner a new file could not keep. The file is written from the start,
// cut to its new length and flushed; should that fail, its old bytes are written back.
void RewriteInPlace(const fs::path& file, const fs::path& shown, std::string_view bytes) {
  const std::optional<std::string> old = ReadFileBytes(file);
  if (!old) ThrowWriteError(shown, EACCES);
  Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) ThrowWriteError(shown, errno);
  const auto fail = [&](int err) {
    if (::lseek(fd.get(), 0, SEEK_SET) == 0 && WriteAll(fd.get(), *old)) {
      (void)::ftruncate(fd.get(), static_cast<off_t>(old->size()));
      ::fsync(fd.get());
    }
    ThrowWriteError(shown, err);
  };
  if (!WriteAll(fd.get(), bytes)) fail(errno);
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) fail(errno);
  if (Sync(fd.get()) != 0) fail(errno);
  if (::close(fd.release()) != 0) ThrowWriteError(shown, errno);
}

// A new temporary file for `file` in `dir`, of ReplaceFileDurably's naming, locked while
// this process writes it so that RemoveInterruptedWrites in another leaves it alone.
int MakeTemporary(const fs::path& dir, const fs::path& file, fs::path& temp) {
  std::string name = (dir / TemporaryPrefix(file)).string() + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  ::flock(fd, LOCK_EX | LOCK_NB);
  temp = name;
  return fd;
}

}  // namespace

void ReplaceFileDurably(const fs::path& link_or_file, std::string_view bytes) {
  if (const std::string why = PlantedLinkReason(link_or_file); !why.empty()) {
    ThrowPlantedLink(link_or_file, why);
  }
  const fs::path file = FollowLinks(link_or_file);
  const fs::path& shown = link_or_file;
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) ThrowWriteError(shown, EISDIR);
    // A file without any write bit is read-only, for the administrator too.
    if ((st.st_mode & 0222) == 0) ThrowWriteError(shown, EACCES);
    if (::access(file.c_str(), W_OK) != 0) ThrowWriteError(shown, errno);
  }
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::path temp;
  Fd fd(MakeTemporary(dir, file, temp));
  if (fd.get() < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) return RewriteInPlace(file, shown, bytes);
    ThrowWriteError(shown, errno);
  }
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    ThrowWriteError(shown, err);
  };
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    // The new file could not keep the owner and group: rewrite the old one instead.
    ::unlink(temp.c_str());
    return RewriteInPlace(file, shown, bytes);
  }
  if (::fchmod(fd.get(), exists ? (st.st_mode & 07777) : 0644) != 0) fail(errno);
  if (!WriteAll(fd.get(), bytes)) fail(errno);
  if (Sync(fd.get()) != 0) fail(errno);
  if (Rename(temp, file) != 0) fail(errno);
  // Make the rename itself durable. The new content is in place already, so a directory
  // that cannot be flushed is no failure of this write.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

void AppendToFile(const fs::path& file, std::string_view bytes) {
  if (const std::string why = PlantedLinkReason(file); !why.empty()) ThrowPlantedLink(file, why);
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) ThrowFileError(file, "geschrieben", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(file, "geschrieben", errno);
  if (!S_ISREG(st.st_mode)) ThrowFileError(file, "geschrieben", EISDIR);
  if (!WriteAll(fd.get(), bytes)) {
    const int err = errno;
    // The part that went in is taken back: the file ends with whole lines.
    (void)::ftruncate(fd.get(), st.st_size);
    ThrowFileError(file, "geschrieben", err);
  }
  if (::close(fd.release()) != 0) ThrowFileError(file, "geschrieben", errno);
}

bool RemoveAbandonedTemporary(const fs::path& temp) noexcept {
  Fd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only this user's own files, and none that a write in progress holds locked.
  if (st.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return ::unlink(temp.c_str()) == 0;
}

std::optional<FileStamp> StampOf(const fs::path& file) noexcept {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // Device and inode tell a replaced file from the old one even when size and time are equal; the
  // time is in nanoseconds.
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool FileExists(const fs::path& file) noexcept {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a file and a dangling one does not.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const fs::path& dir) noexcept {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileIfExists(const fs::path& file) noexcept {
  // A file that was not there counts as success, since the name is free either way.
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> ListDirectory(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the listing without an exception: a directory that cannot be opened gives an
  // empty list, a later failure the names read so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // The system returns entries in no fixed order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quilmo::platform
