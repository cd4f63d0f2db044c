// The service host's parts that every system shares: switches, names and start scripts.
#include "platform/service_host.h"

#include <cctype>
#include <csignal>
#include <stdexcept>
#include <string_view>

#include "common/identifier.h"
#include "common/text_file.h"
#include "platform/fs.h"
#include "platform/main.h"
#include "platform/service_host_system.h"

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

int RunServiceInForeground(TService& service, asio::io_context& io) {
  try {
    service.ServiceStart();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Service fehlgeschlagen bei start:") + e.what());
  }
  service.ServiceExecute(io);
  asio::signal_set stop_signals(io, SIGINT, SIGTERM);
#if defined(SIGBREAK)
  stop_signals.add(SIGBREAK);  // Ctrl-Break in a Windows console
#endif
  stop_signals.async_wait([&](const ErrorCode& ec, int) {
    if (ec) return;
    service.ServiceStopped();
    io.stop();
  });
  io.run();
  return 0;
}

int RunServiceApplication(const ServiceFactory& create, const ServiceSwitches& switches,
                          asio::io_context& io) {
  if (switches.install) {
    InstallService(create(), switches.silent);
    return 0;
  }
  if (switches.uninstall) {
    UninstallService(create(), switches.silent);
    return 0;
  }
  return RunService(create, io);
}

}  // namespace quilmo::platform
