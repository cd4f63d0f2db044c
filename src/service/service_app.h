// The service application's rules that the hub and Chronel share: their switches, the name
// check, the start and stop batch files, and the confirmation of an install or uninstall.
// Registration and the run itself are the platform's service host.
#pragma once

#include <filesystem>
#include <string>

#include "platform/service_host.h"

namespace quilmo::service {

struct ServiceSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
};

// Reads the switches INSTALL, UNINSTALL and SILENT, each introduced by "/" or "-" and
// compared without regard to case. Other arguments are ignored.
ServiceSwitches ParseServiceSwitches(int argc, char** argv);

// Throws ExitError "''<name>'' ist kein gültiger Komponentenname" unless `name` is an
// identifier, as a service module's name must be.
void CheckComponentName(const std::string& name);

// The start and stop scripts of a service in `dir`: "<prefix>Start.bat" and
// "<prefix>Stop.bat", one line each, "net start <name>" and "net stop <name>". Only missing
// scripts are written; an existing one stays as it is.
void WriteServiceScripts(const std::filesystem::path& dir, const std::string& prefix,
                         const std::string& name);
// Deletes both scripts where they exist.
void DeleteServiceScripts(const std::filesystem::path& dir, const std::string& prefix);

// The service application: with INSTALL (or else UNINSTALL) it runs `create`, registers
// (removes) the service with the system's service manager and, unless SILENT, confirms it:
// "Dienst <name> erfolgreich installiert" ("... entfernt"), with the unit file on POSIX.
// Without a switch the program runs as the service (platform::RunService). Returns the exit
// code; failures throw.
int RunServiceApplication(const platform::ServiceFactory& create, const ServiceSwitches& switches,
                          asio::io_context& io);

}  // namespace quilmo::service
