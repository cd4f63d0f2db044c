// The service host: a program that installs itself as a system service, removes itself,
// or runs as the service until the service manager tells it to stop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/asio.h"

namespace quilmo::platform {

struct ServiceSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
};

// Reads the switches INSTALL, UNINSTALL and SILENT, each introduced by "/" or "-" and
// compared without regard to case. Other arguments are ignored.
ServiceSwitches ParseServiceSwitches(int argc, char** argv);

// A service module: its names, its install hooks and its run.
class TService {
 public:
  virtual ~TService() = default;

  std::string Name;         // the service's name
  std::string DisplayName;  // shown to the operator
  // Processes the service started go on running when the service stops.
  bool KeepStartedProcesses = false;

  virtual void ServiceBeforeInstall() {}
  virtual void ServiceAfterInstall() {}
  virtual void ServiceBeforeUninstall() {}
  // The service is starting (before ServiceExecute). Throws to fail the start.
  virtual void ServiceStart() {}
  // Brings the service's work up on `io` (servers, timers) and returns; the service runs
  // while `io` runs. Throws to fail the start.
  virtual void ServiceExecute(asio::io_context& io) = 0;
  // The service was told to stop: its work ends here.
  virtual void ServiceStopped() {}
};

// How INSTALL and UNINSTALL register a service here, for a program's --help (two lines).
#if defined(_WIN32)
inline constexpr const char* kServiceRegistrationHelp =
    "register and remove the service\nwith the service control manager";
#else
inline constexpr const char* kServiceRegistrationHelp =
    "write and remove the systemd unit\n(in $QUILMO_UNIT_DIR when set)";
#endif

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

#if !defined(_WIN32)
// Directory for service unit files: $QUILMO_UNIT_DIR when set, else the system's.
std::filesystem::path UnitDirectory();

// The unit file of a service name (characters outside A-Z, a-z, 0-9 and "_" escaped).
std::filesystem::path UnitFile(const std::string& service_name);
#endif

// Makes the service module and sets up what it needs before it may run (its servers, its
// schedule); returns the module, which the caller keeps alive. Throws when that fails.
using ServiceFactory = std::function<TService&()>;

// The service application. POSIX: `create`, then with INSTALL (or else UNINSTALL) it writes
// (removes) the service's unit, around the service's install hooks, and reports the outcome
// on stdout unless SILENT; the service manager is told only when the system's unit directory
// is in use. Without a switch it runs the service in the foreground until SIGTERM or SIGINT.
// Windows: INSTALL and UNINSTALL run `create`, then register and remove the service with the
// service control manager, confirmed in a message box unless SILENT. Without a switch the
// program runs as the service's process: it connects to the service control manager first
// and calls `create` inside the service's start, so that every failure of the set-up is
// reported to the manager as a failed start (service-specific exit code) and written to the
// event log as "Service fehlgeschlagen bei start:<reason>". When the service control manager
// did not start it, it runs the service in the console until Ctrl-C. A service run's log
// lines go to the event log. Returns the exit code; other failures throw.
int RunServiceApplication(const ServiceFactory& create, const ServiceSwitches& switches,
                          asio::io_context& io);

}  // namespace quilmo::platform
