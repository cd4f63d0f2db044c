// POSIX user checks, temporary directory and desktop open.
#include "platform/user.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system_error.h"

namespace quilmo::platform {

// Tells what the current user and session can do, makes temporary places and opens files on the
// desktop. The functions share no state and read the environment or the process's ids afresh on
// each call. IsAdmin accepts root as real or effective user, or membership in one of three groups
// known by name. It looks at the groups this process holds, so a membership granted after login
// does not count until the next one.
bool IsAdmin() {
  if (::geteuid() == 0 || ::getuid() == 0) return true;
  // With size 0, getgroups only returns the number of groups, which sizes the buffer for the
  // second call.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    const group* g = ::getgrgid(groups[static_cast<size_t>(i)]);
    if (g == nullptr) continue;
    const std::string name = g->gr_name;
    if (name == "sudo" || name == "wheel" || name == "admin") return true;
  }
  return false;
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  // Callers can append a file name directly: "/var/tmp" becomes "/var/tmp/".
  if (!path.ends_with('/')) path.push_back('/');
  return path;
}

std::filesystem::path MakePrivateDirectory(const std::filesystem::path& parent) {
  std::string name = (parent / "quilmo-XXXXXX").string();
  // mkdtemp makes the directory new, under a name no one else has, with mode 0700.
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("Im Verzeichnis " + parent.string() +
                             " kann kein Verzeichnis angelegt werden: " + SystemErrorText(errno));
  }
  return name;
}

bool ShellOpen(const std::filesystem::path& file) {
  // Once xdg-open is found its start alone decides the result; true means it was started, not that
  // the file was opened.
  if (const auto opener = FindInPath("xdg-open")) {
    return StartDetachedProcessWithArgs({opener->string(), file.string()}).started;
  }
  if (::access(file.c_str(), X_OK) == 0) return StartDetachedProcess(file, {}).started;
  return false;
}

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0') return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] != '\0') return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return false;
  if (display[0] != ':') return true;           // a remote display: let the toolkit try
  // An X server listens on a socket named after its display, so ":1" needs X1 and ":0.1" needs X0.
  // A DISPLAY left over from a server that removed its socket gives false.
  const std::string_view screen = display + 1;  // ":0.1" is display 0, screen 1
  return std::filesystem::exists("/tmp/.X11-unix/X" +
                                 std::string(screen.substr(0, screen.find('.'))));
}

}  // namespace quilmo::platform
