// The service application's rules on the platform's service host.
#include "service/service_app.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "common/identifier.h"
#include "common/text_codec.h"
#include "platform/exit_error.h"
#include "platform/fs.h"
#include "platform/main.h"
#include "platform/system_error.h"
#include "platform/text_file.h"

namespace quilmo::service {
namespace {

// Turns a command line into an install, an uninstall or a run of the service. ServiceMain lets the
// program's `other` answer first, then parses the switches and hands RunServiceApplication a
// factory, which builds the module on the one io context and keeps it alive until the program is
// done. The helpers for names, scripts and the directory stand apart from that path.
bool IsSwitch(std::string_view arg, std::string_view name) {
  // The length test comes first, so an empty argument never reaches arg[0], and arg[i + 1] below
  // stays inside the text: "/INSTALL" has 8 characters, its name 7.
  if (arg.size() != name.size() + 1 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Only the argument is folded, so `name` must be given in upper case. The cast is needed
    // because toupper is undefined for negative values, which bytes of an umlaut can have as plain
    // char.
    if (std::toupper(static_cast<unsigned char>(arg[i + 1])) != name[i]) return false;
  }
  return true;
}

void Confirm(const std::string& name, const char* done, const std::string& where) {
  platform::ShowServiceNotice("Dienst " + name + " erfolgreich " + done +
                              (where.empty() ? "" : " (" + where + ")"));
}

}  // namespace

ServiceSwitches ParseServiceSwitches(int argc, char** argv) {
  ServiceSwitches s;
  for (int i = 1; i < argc; ++i) {
    s.install |= IsSwitch(argv[i], "INSTALL");
    s.uninstall |= IsSwitch(argv[i], "UNINSTALL");
    s.silent |= IsSwitch(argv[i], "SILENT");
    s.check |= IsSwitch(argv[i], "CHECK") || EqualsIgnoreCase(argv[i], "--check");
  }
  return s;
}

std::string ComposeServiceName(std::string_view prefix, std::string_view base,
                               std::string_view suffix) {
  std::string name = std::string(TrimControl(prefix)) + std::string(base) + std::string(suffix);
  CheckComponentName(name);
  return name;
}

void CheckComponentName(const std::string& name) {
  if (!IsValidIdent(name)) {
    throw platform::ExitError(2, "''" + name + "'' ist kein gültiger Komponentenname");
  }
}

void WriteServiceScripts(const std::filesystem::path& dir, const std::string& prefix,
                         const platform::TService& service) {
  const struct {
    const char* file;
    const char* verb;
  } kScripts[] = {{"Start.bat", "start"}, {"Stop.bat", "stop"}};
  for (const auto& script : kScripts) {
    const std::filesystem::path file = dir / (prefix + script.file);
    platform::RemoveInterruptedWrites(file);  // left by a write that was killed
    if (!platform::FileExists(file)) {
      platform::WriteTextFile(file, {platform::ServiceCommand(service, script.verb)});
    }
  }
}

void DeleteServiceScripts(const std::filesystem::path& dir, const std::string& prefix) {
  // The two endings must match the table in WriteServiceScripts. A script that was edited by hand
  // is deleted as well.
  platform::DeleteFileIfExists(dir / (prefix + "Start.bat"));
  platform::DeleteFileIfExists(dir / (prefix + "Stop.bat"));
}

void EnterProgramDir(const std::filesystem::path& dir) {
  if (const int error = platform::SetCurrentDir(dir); error != 0) {
    throw std::runtime_error(
        "Das Programmverzeichnis " + platform::PathToUtf8(dir) +
        " kann nicht zum aktuellen Verzeichnis werden: " + platform::SystemErrorText(error));
  }
}

int RunServiceApplication(const platform::ServiceFactory& create, const ServiceSwitches& switches,
                          asio::io_context& io) {
  if (switches.install) {
    platform::TService& service = create();
    const std::string where = platform::InstallService(service);
    // A failed registration throws before this line, so the notice appears only after success;
    // SILENT drops the notice, not the error.
    if (!switches.silent) Confirm(service.Name, "installiert", where);
    return 0;
  }
  if (switches.uninstall) {
    platform::TService& service = create();
    const std::string where = platform::UninstallService(service);
    if (!switches.silent) Confirm(service.Name, "entfernt", where);
    return 0;
  }
  return platform::RunService(create, io);
}

int ServiceMain(int& argc, char**& argv, const ServiceProgram& program) {
  const std::string usage =
      program.usage + "/INSTALL und /UNINSTALL " + platform::ServiceRegistrationHelp() + ".\n";
  return platform::RunProgram(argc, argv, program.name, usage, [&] {
    const ServiceSwitches switches = ParseServiceSwitches(argc, argv);
    if (switches.check && program.check) return program.check();
    asio::io_context io{1};                      // one thread runs the service
    std::shared_ptr<platform::TService> module;  // after `io`, so that it goes first
    const auto create = [&]() -> platform::TService& {
      module = program.create(io);
      return *module;
    };
    return RunServiceApplication(create, switches, io);
  });
}

}  // namespace quilmo::service
