// POSIX files and directories.
#include "platform/fs.h"

#include <fcntl.h>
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

#include "platform/fs_system.h"
#include "platform/system_error.h"

namespace quilmo::platform {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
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

std::atomic<int> g_failing_renames = 0;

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
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "/proc/self/exe");
  return p;
}

int SetCurrentDir(const fs::path& dir) noexcept { return ::chdir(dir.c_str()) == 0 ? 0 : errno; }

FileReader::FileReader(const fs::path& file)
    : handle_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<uint64_t> FileReader::SeekTo(uint64_t offset) {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
  return size > offset ? size - offset : 0;
}

std::optional<size_t> FileReader::Read(void* into, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) ThrowFileError(file, "erstellt", errno);
  if (!WriteAll(fd.get(), bytes)) ThrowFileError(file, "erstellt", errno);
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
  if (st.st_size == 0) return FileView();
  if (static_cast<uintmax_t>(st.st_size) > SIZE_MAX) return std::nullopt;
  const auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  ::madvise(data, size, MADV_SEQUENTIAL);  // read once, front to back
  return FileView(static_cast<const char*>(data), size);
}

FileView::~FileView() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

std::optional<std::string> ProgramFileVersion(const fs::path& /*file*/) { return std::nullopt; }

void AppendToFile(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) ThrowFileError(file, "geschrieben", errno);
  if (!WriteAll(fd.get(), bytes)) ThrowFileError(file, "geschrieben", errno);
  if (::close(fd.release()) != 0) ThrowFileError(file, "geschrieben", errno);
}

namespace {

// The file a path names after following symbolic links, so that a write through a link
// writes its target and the link stays a link. A dangling link names its missing target.
fs::path FollowLinks(fs::path file) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

// Rewrites an existing file where it stands: for a file whose directory takes no new
// file, or whose owner a new file could not keep. The file is written from the start,
// cut to its new length and flushed.
void RewriteInPlace(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  const auto fail = [&](int err) {
    throw std::system_error(err, std::generic_category(), file.string());
  };
  if (fd.get() < 0) fail(errno);
  if (!WriteAll(fd.get(), bytes)) fail(errno);
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) fail(errno);
  if (::fsync(fd.get()) != 0) fail(errno);
  if (::close(fd.release()) != 0) fail(errno);
}

}  // namespace

void ReplaceFileDurably(const fs::path& link_or_file, std::string_view bytes) {
  const fs::path file = FollowLinks(link_or_file);
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists) {
    // A file without any write bit is read-only, for the administrator too.
    if ((st.st_mode & 0222) == 0)
      throw std::system_error(EACCES, std::generic_category(), file.string());
    if (::access(file.c_str(), W_OK) != 0)
      throw std::system_error(errno, std::generic_category(), file.string());
  }
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string templ = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(templ.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) return RewriteInPlace(file, bytes);
    throw std::system_error(errno, std::generic_category(), file.string());
  }
  const fs::path temp = templ;
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    throw std::system_error(err, std::generic_category(), file.string());
  };
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    // The new file could not keep the owner and group: rewrite the old one instead.
    ::unlink(temp.c_str());
    return RewriteInPlace(file, bytes);
  }
  if (::fchmod(fd.get(), exists ? (st.st_mode & 07777) : 0644) != 0) fail(errno);
  if (!WriteAll(fd.get(), bytes)) fail(errno);
  if (::fsync(fd.get()) != 0) fail(errno);
  if (::close(fd.release()) != 0) fail(errno);
  if (g_failing_renames > 0) {
    --g_failing_renames;
    fail(EIO);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) fail(errno);
  // Make the rename itself durable.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

void FailNextRenamesForTesting(int count) { g_failing_renames = count; }

std::optional<FileStamp> StampOf(const fs::path& file) noexcept {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool FileExists(const fs::path& file) noexcept {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const fs::path& dir) noexcept {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileIfExists(const fs::path& file) noexcept {
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> ListDirectory(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quilmo::platform
