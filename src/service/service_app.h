// The service application that the hub and Chronel share: their main, their switches, the
// name check, the start and stop batch files, and the confirmation of an install or
// uninstall. Registration and the run itself are the platform's service host.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/service_host.h"

namespace quilmo::service {

struct ServiceSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  bool check = false;
};

// Reads the switches INSTALL, UNINSTALL, SILENT and CHECK, each introduced by "/" or "-" and
// compared without regard to case ("--check" too). Other arguments are ignored.
ServiceSwitches ParseServiceSwitches(int argc, char** argv);

// Throws ExitError "''<name>'' ist kein gültiger Komponentenname" unless `name` is an
// identifier, as a service module's name must be.
void CheckComponentName(const std::string& name);

// A service's name from its settings: `prefix` (control characters and blanks at its ends
// dropped), `base` and `suffix` run together; throws as CheckComponentName unless the result
// is an identifier.
std::string ComposeServiceName(std::string_view prefix, std::string_view base,
                               std::string_view suffix);

// The start and stop scripts of `service` in `dir`: "<prefix>Start.bat" and
// "<prefix>Stop.bat", one line each, the commands that start and stop it
// (platform::ServiceCommand: "net start <display name>" on Windows, "systemctl start <unit>"
// on POSIX). Only missing scripts are written; an existing one stays as it is.
void WriteServiceScripts(const std::filesystem::path& dir, const std::string& prefix,
                         const platform::TService& service);
// Deletes both scripts where they exist.
void DeleteServiceScripts(const std::filesystem::path& dir, const std::string& prefix);

// Makes `dir`, the service program's directory, the current one, where relative paths of its
// settings begin. Throws std::runtime_error naming the directory and the system's reason
// when it cannot.
void EnterProgramDir(const std::filesystem::path& dir);

// The service application: with INSTALL (or else UNINSTALL) it runs `create`, registers
// (removes) the service with the system's service manager and, unless SILENT, confirms it:
// "Dienst <name> erfolgreich installiert" ("... entfernt"), with the unit file on POSIX.
// Without a switch the program runs as the service (platform::RunService). Returns the exit
// code; failures throw.
int RunServiceApplication(const platform::ServiceFactory& create, const ServiceSwitches& switches,
                          asio::io_context& io);

// A service program: what it is called, its help text, and how it makes its service module.
struct ServiceProgram {
  const char* name;
  std::string usage;  // ServiceMain adds what /INSTALL and /UNINSTALL do
  // Makes the module, which runs on `io`; it lives until the program ends, and is gone before
  // `io` is. Called inside the service's start, so that a failure is reported as the
  // service's.
  std::function<std::shared_ptr<platform::TService>(asio::io_context& io)> create;
  // Answers /CHECK: tells what the service would run with, and returns the exit code. It
  // opens no port and starts nothing.
  std::function<int()> check;
};

// The main of a service program: help and version (platform::RunProgram), then /CHECK, then
// the switches and RunServiceApplication with the module `create` makes, on one io thread.
int ServiceMain(int& argc, char**& argv, const ServiceProgram& program);

}  // namespace quilmo::service
