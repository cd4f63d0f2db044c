// POSIX App Paths: a per-user and a machine-wide INI file.
#include "platform/app_paths.h"

#include <cstdlib>
#include <filesystem>

#include "platform/profile_file.h"

namespace quilmo::platform {
namespace {

// Finds an application's installation directory in INI files, under the section named after the
// application and the key "path". ReadAppPath asks the user's file first and the machine-wide file
// only when that gives nothing. Both locations are worked out from the environment at each call,
// so the hint for the operator names the same files that the lookup reads.
std::filesystem::path UserFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset, here and for QUILMO_SYSCONFDIR.
  if (config != nullptr && config[0] != '\0')
    return std::filesystem::path(config) / "Quilmo/AppPaths.ini";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config/Quilmo/AppPaths.ini";
}

std::filesystem::path MachineFile() {
  const char* dir = std::getenv("QUILMO_SYSCONFDIR");
  return std::filesystem::path(dir != nullptr && dir[0] != '\0' ? dir : "/etc/Quilmo") /
         "AppPaths.ini";
}

}  // namespace

const char* const kAppPathsWhere = "~/.config/Quilmo/AppPaths.ini, else /etc/Quilmo/AppPaths.ini";

std::string AppPathsHowToRegister(const std::string& app) {
  return "in " + UserFile().string() + " (oder " + MachineFile().string() + ") im Abschnitt [" +
         app + "] die Zeile path=<Installationsverzeichnis> eintragen";
}

std::string ReadAppPath(const std::string& app) {
  std::string path = TIniFile(UserFile()).ReadString(app, "path", "");
  // An entry with an empty path in the user's file therefore does not hide the machine-wide one.
  if (path.empty()) path = TIniFile(MachineFile()).ReadString(app, "path", "");
  return path;
}

}  // namespace quilmo::platform
