// The service host's parts that every system shares: switches, names and start scripts.
#include "platform/service_host.h"

#include <cctype>
#include <string_view>

#include "common/identifier.h"
#include "common/text_file.h"
#include "platform/fs.h"
#include "platform/main.h"

namespace quilmo::platform {
namespace {

bool IsSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size() + 1 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(arg[i + 1])) != name[i]) return false;
  }
  return true;
}

}  // namespace

ServiceSwitches ParseServiceSwitches(int argc, char** argv) {
  ServiceSwitches s;
  for (int i = 1; i < argc; ++i) {
    s.install |= IsSwitch(argv[i], "INSTALL");
    s.uninstall |= IsSwitch(argv[i], "UNINSTALL");
    s.silent |= IsSwitch(argv[i], "SILENT");
  }
  return s;
}

void CheckComponentName(const std::string& name) {
  if (!IsValidIdent(name)) throw ExitError(2, "''" + name + "'' ist kein gültiger Komponentenname");
}

void WriteServiceScripts(const std::filesystem::path& dir, const std::string& prefix,
                         const std::string& name) {
  const struct {
    const char* file;
    const char* command;
  } kScripts[] = {{"Start.bat", "net start "}, {"Stop.bat", "net stop "}};
  for (const auto& script : kScripts) {
    const std::filesystem::path file = dir / (prefix + script.file);
    if (!FileExists(file)) WriteTextFile(file, {script.command + name});
  }
}

void DeleteServiceScripts(const std::filesystem::path& dir, const std::string& prefix) {
  DeleteFileIfExists(dir / (prefix + "Start.bat"));
  DeleteFileIfExists(dir / (prefix + "Stop.bat"));
}

}  // namespace quilmo::platform
