// POSIX service host: systemd units, and a foreground run that SIGTERM ends.
#include "platform/service_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/main.h"
#include "platform/process.h"
#include "platform/service_host_system.h"
#include "platform/system_error.h"
#include "platform/text_file.h"

namespace quilmo::platform {
namespace {

// Installs a service as a systemd unit file, removes it again and runs it in the foreground.
// Install and uninstall each derive the unit's path from the service name and QUILMO_UNIT_DIR, so
// both must see the same values to meet the same file. With that variable set, the file goes to
// its directory and systemctl is not called. Otherwise systemd is told after the file is complete,
// and on removal both before and after it is deleted. Installing enables the service for the next
// boot but does not start it.
constexpr const char* kSystemUnitDir = "/etc/systemd/system";

// The sandbox of a confined service's unit: the package's, less its user of its own.
constexpr const char* kConfinement[] = {
    "UMask=0077",
    "CapabilityBoundingSet=",
    "AmbientCapabilities=",
    "NoNewPrivileges=yes",
    "ProtectSystem=strict",
    "ProtectHome=read-only",
    "PrivateTmp=yes",
    "PrivateDevices=yes",
    "DevicePolicy=closed",
    "PrivateIPC=yes",
    "PrivateMounts=yes",
    "PrivateUsers=yes",
    "ProtectProc=invisible",
    "ProcSubset=pid",
    "ProtectKernelTunables=yes",
    "ProtectKernelModules=yes",
    "ProtectKernelLogs=yes",
    "ProtectControlGroups=yes",
    "ProtectClock=yes",
    "ProtectHostname=yes",
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
    "RestrictNamespaces=yes",
    "RestrictRealtime=yes",
    "RestrictSUIDSGID=yes",
    "LockPersonality=yes",
    "MemoryDenyWriteExecute=yes",
    "RemoveIPC=yes",
    "KeyringMode=private",
    "SystemCallArchitectures=native",
    "SystemCallFilter=@system-service",
    "SystemCallFilter=~@privileged",
    "SystemCallErrorNumber=EPERM",
};

// An empty variable counts as unset. UnitDirectory relies on this: it reads the variable again
// only when it is known to hold something.
bool UsesSystemUnitDir() {
  const char* dir = std::getenv("QUILMO_UNIT_DIR");
  return dir == nullptr || dir[0] == '\0';
}

// systemd splits ExecStart at blanks, so a path with blanks, quotes or backslashes goes in double
// quotes, with a backslash before each inner quote or backslash. /opt/a b/x becomes "/opt/a b/x";
// other paths stay as they are.
std::string QuoteExecPath(const std::string& path) {
  if (path.find_first_of(" \t\"\\") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// Directory for service unit files: $QUILMO_UNIT_DIR when set, else the system's.
std::filesystem::path UnitDirectory() {
  return UsesSystemUnitDir() ? kSystemUnitDir : std::getenv("QUILMO_UNIT_DIR");
}

// The unit's name for a service name (characters outside A-Z, a-z, 0-9 and "_" escaped).
std::string UnitName(const std::string& service_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (const char ch : service_name) {
    // Unsigned, because a byte above 0x7F may be negative as char and would index outside kHex.
    // "-" is 0x2D, so "My-Svc" becomes "My\x2dSvc"; a UTF-8 umlaut gives two escapes, one for each
    // byte.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      escaped.push_back(ch);
    } else {
      escaped += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
    }
  }
  return escaped;
}

// The unit file of a service name.
std::filesystem::path UnitFile(const std::string& service_name) {
  return UnitDirectory() / (UnitName(service_name) + ".service");
}

void TellServiceManager(const std::vector<std::string>& argv) {
  // Does nothing where systemctl is not found, so a unit can be written on a system without
  // systemd.
  if (!UsesSystemUnitDir() || !FindInPath("systemctl")) return;
  std::vector<std::string> full = {"systemctl"};
  full.insert(full.end(), argv.begin(), argv.end());
  RunAndWait(full);
}

}  // namespace

std::string InstallService(TService& service) {
  // Runs before the name, the display name and the flags are read, so what the hook changes in
  // them reaches the unit.
  service.ServiceBeforeInstall();
  const std::filesystem::path unit = UnitFile(service.Name);
  std::vector<std::string> lines = {"[Unit]",
                                    "Description=" + service.DisplayName,
                                    "After=network-online.target",
                                    "",
                                    "[Service]",
                                    "Type=simple",
                                    "ExecStart=" + QuoteExecPath(ProgramPath().string()),
                                    "Restart=on-failure"};
  // By default systemd ends every process in the unit's control group on stop, and a session of
  // its own does not take a child out of that group. This setting limits the kill to the main
  // process.
  if (service.KeepStartedProcesses) lines.push_back("KillMode=process");
  // These lines belong to the [Service] section, so they must come before "[Install]" opens the
  // next one.
  if (service.Confined) {
    lines.insert(lines.end(), std::begin(kConfinement), std::end(kConfinement));
  }
  lines.insert(lines.end(), {"", "[Install]", "WantedBy=multi-user.target"});
  WriteTextFile(unit, lines);
  // If the hook fails, the file is removed before the exception goes on, so a failed install
  // leaves no unit behind. systemd has not been told of it yet, so nothing needs undoing there.
  try {
    service.ServiceAfterInstall();
  } catch (...) {
    DeleteFileIfExists(unit);
    throw;
  }
  TellServiceManager({"daemon-reload"});
  TellServiceManager({"enable", unit.filename().string()});
  return unit.string();
}

std::string UninstallService(TService& service) {
  service.ServiceBeforeUninstall();
  const std::filesystem::path unit = UnitFile(service.Name);
  if (!FileExists(unit)) {
    throw std::runtime_error("Dienst " + service.Name + " ist nicht installiert (" + unit.string() +
                             " fehlt)");
  }
  // Disabled while the file still exists, so the links made by enable go before their target does.
  // This does not stop a service that is running.
  TellServiceManager({"disable", unit.filename().string()});
  if (!DeleteFileIfExists(unit)) {
    throw std::runtime_error(unit.string() +
                             " kann nicht gelöscht werden: " + SystemErrorText(errno));
  }
  // Only after the deletion, since a reload before it would read the unit in again.
  TellServiceManager({"daemon-reload"});
  return unit.string();
}

// For verb "start" and the name "My-Svc" this gives systemctl start 'My\x2dSvc', ready to paste
// into a shell. systemctl adds the ".service" ending itself.
std::string ServiceCommand(const TService& service, const std::string& verb) {
  const std::string unit = UnitName(service.Name);
  // An escaped name keeps its backslashes only in quotes.
  return "systemctl " + verb + " " + (unit == service.Name ? unit : "'" + unit + "'");
}

void ShowServiceNotice(const std::string& text) { std::printf("%s\n", text.c_str()); }

const char* ServiceRegistrationHelp() {
  return "schreiben und entfernen die systemd-Unit\n(in $QUILMO_UNIT_DIR, wenn gesetzt)";
}

// Under systemd the service is a foreground process that SIGTERM ends.
int RunService(const ServiceFactory& create, asio::io_context& io) {
  // The unit's Type=simple expects no report of readiness, so the service can be created and run
  // directly.
  return RunServiceInForeground(create(), io);
}

}  // namespace quilmo::platform
