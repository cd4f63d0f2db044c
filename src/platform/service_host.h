// The service host: a program that installs itself as a system service, removes itself,
// or runs as the service until the service manager tells it to stop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/asio.h"

namespace quilmo::platform {

// A service module: its names, its install hooks and its run.
class TService {
 public:
  virtual ~TService() = default;

  std::string Name;         // the service's name
  std::string DisplayName;  // shown to the operator
  std::string Description;  // what it does, for the service list
  // Processes the service started go on running when the service stops.
  bool KeepStartedProcesses = false;
  // The service needs none of the system's rights: it reads its files, listens on its ports
  // and writes nothing. POSIX: the unit InstallService writes confines it as the package's
  // unit does (no capabilities, a read-only view of the system and of the home directories,
  // private /tmp and devices, IP and Unix sockets only, the @system-service calls), but as
  // root, since whose the program's directory is cannot be known. Windows: see Account.
  bool Confined = false;
  // Windows: the account the service runs as ("" for the local system account, or
  // "NT AUTHORITY\\LocalService"). Another account also gets a service SID of its own
  // (unrestricted, so that access lists can name it), keeps only `RequiredPrivileges`, and
  // is granted read access to `ReadableFiles` (files or folders, those that exist) when the
  // service is installed. The POSIX host ignores these: a package's unit names its user.
  std::string Account;
  std::vector<std::string> RequiredPrivileges;
  std::vector<std::filesystem::path> ReadableFiles;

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
const char* ServiceRegistrationHelp();

// The command an operator types to start (`verb` "start") or stop ("stop") `service`, for
// its scripts and help files. Windows: "net start <display name>". POSIX: "systemctl start
// <unit>", the unit InstallService writes for its name (the package's units are named so).
std::string ServiceCommand(const TService& service, const std::string& verb);

// Registers the service with the system's service manager, around its install hooks
// (ServiceBeforeInstall, then ServiceAfterInstall, whose failure undoes the registration),
// with its description and, where the manager does not do so anyway, restarts after a
// failure: 5 s after the first, 60 s after the second and later ones within a day.
// Returns where it was registered, for the operator ("" where the manager keeps it). Throws
// with the reason when it cannot be registered.
std::string InstallService(TService& service);
// Removes the service's registration after its ServiceBeforeUninstall hook; returns where
// it was registered, as above. Throws when it is not registered or cannot be removed.
std::string UninstallService(TService& service);

// Shows the outcome of an install or uninstall to the operator: a line on stdout (POSIX), a
// message box (Windows).
void ShowServiceNotice(const std::string& text);

// Makes the service module and sets up what it needs before it may run (its servers, its
// schedule); returns the module, which the caller keeps alive. Throws when that fails.
using ServiceFactory = std::function<TService&()>;

// Runs the program as the service's process, the module made by `create`; returns the
// exit code. POSIX: the service runs in the foreground until SIGTERM or SIGINT. Windows: the
// program connects to the service control manager first and calls `create` inside the
// service's start, so that every failure of the set-up is reported to the manager as a failed
// start (service-specific exit code) and written to the event log as "Service fehlgeschlagen
// bei start:<reason>". When the service control manager did not start it, it runs the
// service in the console until Ctrl-C. A service run's log lines go to the event log.
int RunService(const ServiceFactory& create, asio::io_context& io);

}  // namespace quilmo::platform
