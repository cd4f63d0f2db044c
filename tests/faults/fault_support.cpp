// The fault lane's shared helpers.
#include "faults/fault_support.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"

namespace quilmo::test {

bool RunInChild(const std::function<bool()>& body, bool as_other) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (as_other && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) {
      ::_exit(3);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeFault(const std::filesystem::path& file, FileFault fault, const std::string& bytes) {
  switch (fault) {
    case FileFault::kModeZero:
      platform::WriteFileBytes(file, bytes);
      ::chmod(file.c_str(), 0);
      return true;
    case FileFault::kOtherOwner:
      platform::WriteFileBytes(file, bytes);
      ::chmod(file.c_str(), 0600);
      (void)!::chown(file.c_str(), 0, 0);
      return true;
    case FileFault::kDirectory:
      std::filesystem::create_directory(file);
      return false;
  }
  return false;
}

const char* FaultName(FileFault fault) {
  switch (fault) {
    case FileFault::kModeZero:
      return "Modus 000";
    case FileFault::kOtherOwner:
      return "anderer Besitzer";
    case FileFault::kDirectory:
      return "Verzeichnis an ihrer Stelle";
  }
  return "?";
}

}  // namespace quilmo::test
