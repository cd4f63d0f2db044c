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

// The folder that stands in for the machine's settings in tests; null when none is set.
const char* SysconfOverride() {
  const char* dir = std::getenv("QUILMO_SYSCONFDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

// The machine-wide file lies with the package's other settings in /etc/quilmo.
std::filesystem::path MachineFile() {
  const char* dir = SysconfOverride();
  return std::filesystem::path(dir != nullptr ? dir : "/etc/quilmo") / "AppPaths.ini";
}

// Where earlier versions kept the machine-wide file; still read, never written.
constexpr const char* kFormerMachineFile = "/etc/Quilmo/AppPaths.ini";

}  // namespace

const char* const kAppPathsWhere = "~/.config/Quilmo/AppPaths.ini, else /etc/quilmo/AppPaths.ini";

std::string AppPathsHowToRegister(const std::string& app) {
  return "in " + UserFile().string() + " (oder " + MachineFile().string() + ") im Abschnitt [" +
         app + "] die Zeile path=<Installationsverzeichnis> eintragen";
}

std::string ReadAppPath(const std::string& app) {
  std::string path = TIniFile(UserFile()).ReadString(app, "path", "");
  if (path.empty()) path = TIniFile(MachineFile()).ReadString(app, "path", "");
  if (path.empty() && SysconfOverride() == nullptr) {
    path = TIniFile(kFormerMachineFile).ReadString(app, "path", "");
  }
  return path;
}

}  // namespace quilmo::platform
