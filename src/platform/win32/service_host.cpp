// Windows service host: registration with the service control manager, the service process
// it starts, and a console run for everything else.
#include "platform/service_host.h"

// clang-format off
#include "platform/win32/wide.h"
#include <aclapi.h>
#include <bcrypt.h>
#include <tlhelp32.h>
// clang-format on

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/service_host_system.h"
#include "platform/win32/event_log.h"

namespace quilmo::platform {
namespace {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE h) : h_(h) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

[[noreturn]] void ThrowLastError(const std::string& what) {
  throw std::runtime_error(what + ": " + win32::ErrorText(::GetLastError()));
}

}  // namespace

void ShowServiceNotice(const std::string& text) {
  ::MessageBoxW(nullptr, win32::Widen(text).c_str(), L"Dienst",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

std::string ServiceCommand(const TService& service, const std::string& verb) {
  return "net " + verb + " " + service.DisplayName;
}

const char* ServiceRegistrationHelp() {
  return "tragen den Dienst beim Dienststeuerungs-Manager ein\nund wieder aus";
}

namespace {

SC_HANDLE OpenManager(DWORD access) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr) ThrowLastError("Dienststeuerung nicht erreichbar");
  return manager;
}

// The SID that a service of this name has as its own: S-1-5-80- followed by the SHA-1 of its
// upper-case name in UTF-16 as five numbers (what "NT SERVICE\\<name>" names).
std::unique_ptr<void, decltype(&::FreeSid)> ServiceSid(const std::wstring& name) {
  std::wstring upper = name;
  ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  DWORD digest[5] = {};
  bool hashed = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) >= 0;
  if (hashed) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    hashed = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
             ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(upper.data()),
                              static_cast<ULONG>(upper.size() * sizeof(wchar_t)), 0) >= 0 &&
             ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest), sizeof digest, 0) >= 0;
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  if (!hashed)
    throw std::runtime_error("Dienst-SID von " + win32::Narrow(name) + " nicht berechnet");
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, digest[0], digest[1],
                                  digest[2], digest[3], digest[4], 0, 0, &sid)) {
    ThrowLastError("Dienst-SID von " + win32::Narrow(name));
  }
  return {sid, &::FreeSid};
}

// Adds read access for `sid` to the access list of `path` (a folder: also for what it holds).
void GrantRead(PSID sid, const std::filesystem::path& path) {
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const auto fail = [&](DWORD error) {
    throw std::runtime_error(
        PathToUtf8(path) + ": Leserecht für den Dienst nicht gesetzt: " + win32::ErrorText(error));
  };
  DWORD error = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &old_acl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) fail(error);
  const std::unique_ptr<void, decltype(&::LocalFree)> hold(descriptor, &::LocalFree);
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance =
      DirectoryExists(path) ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL new_acl = nullptr;
  error = ::SetEntriesInAclW(1, &access, old_acl, &new_acl);
  if (error != ERROR_SUCCESS) fail(error);
  const std::unique_ptr<void, decltype(&::LocalFree)> hold_new(new_acl, &::LocalFree);
  error = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  if (error != ERROR_SUCCESS) fail(error);
}

// A service that runs under an account of its own: a service SID that access lists can name,
// only the privileges it needs, and read access to its files.
void ConfineService(SC_HANDLE created, const TService& service) {
  SERVICE_SID_INFO sid_info{SERVICE_SID_TYPE_UNRESTRICTED};
  std::wstring privileges;  // double-NUL-terminated list
  for (const auto& privilege : service.RequiredPrivileges) {
    privileges += win32::Widen(privilege);
    privileges.push_back(L'\0');
  }
  privileges.push_back(L'\0');
  SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges.data()};
  const struct {
    DWORD level;
    void* info;
    const char* what;
  } kSettings[] = {
      {SERVICE_CONFIG_SERVICE_SID_INFO, &sid_info, "eigene Dienst-SID"},
      {SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required, "Liste der nötigen Rechte"},
  };
  for (const auto& setting : kSettings) {
    if (::ChangeServiceConfig2W(created, setting.level, setting.info)) continue;
    // Windows knows both settings; a service manager that knows neither (Wine) runs every
    // service alike, so the service is installed without them, and the operator is told.
    if (::GetLastError() == ERROR_INVALID_LEVEL) {
      LogLine("Dienst " + service.Name + ": Die Dienststeuerung kennt keine " + setting.what +
              "; der Dienst läuft ohne sie.");
      continue;
    }
    ThrowLastError("Dienst " + service.Name + ": Konto " + service.Account + " nicht eingerichtet");
  }
  const auto sid = ServiceSid(win32::Widen(service.Name));
  for (const auto& path : service.ReadableFiles) {
    if (FileExists(path) || DirectoryExists(path)) GrantRead(sid.get(), path);
  }
}

}  // namespace

std::string InstallService(TService& service) {
  service.ServiceBeforeInstall();
  const ServiceHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  std::wstring command = ProgramPath().native();
  if (command.find(L' ') != std::wstring::npos) command = L"\"" + command + L"\"";
  // The local system account unless the service names another (a built-in one: no password).
  const std::wstring account = win32::Widen(service.Account);
  const ServiceHandle created(::CreateServiceW(
      manager.get(), win32::Widen(service.Name).c_str(), win32::Widen(service.DisplayName).c_str(),
      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      command.c_str(), nullptr, nullptr, nullptr, account.empty() ? nullptr : account.c_str(),
      account.empty() ? nullptr : L""));
  if (created.get() == nullptr) ThrowLastError("Dienst " + service.Name + " nicht installiert");
  if (!account.empty()) {
    try {
      ConfineService(created.get(), service);
    } catch (...) {
      ::DeleteService(created.get());
      throw;
    }
  }
  // A service that fails at night comes back by itself; the counter of failures starts
  // again after a day without one.
  std::wstring description = win32::Widen(service.Description);
  SERVICE_DESCRIPTIONW text{description.data()};
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  // Also when the service ends with an error of its own, not only when it crashes.
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  if ((!service.Description.empty() &&
       !::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &text)) ||
      !::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    const DWORD error = ::GetLastError();
    ::DeleteService(created.get());
    throw std::runtime_error("Dienst " + service.Name +
                             " nicht eingerichtet: " + win32::ErrorText(error));
  }
  ::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error);
  try {
    service.ServiceAfterInstall();
  } catch (...) {
    ::DeleteService(created.get());
    throw;
  }
  return "";
}

std::string UninstallService(TService& service) {
  service.ServiceBeforeUninstall();
  const ServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  const ServiceHandle installed(
      ::OpenServiceW(manager.get(), win32::Widen(service.Name).c_str(), DELETE));
  if (installed.get() == nullptr) {
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw std::runtime_error("Dienst " + service.Name + " ist nicht installiert");
    }
    ThrowLastError("Dienst " + service.Name + " nicht entfernt");
  }
  if (!::DeleteService(installed.get()))
    ThrowLastError("Dienst " + service.Name + " nicht entfernt");
  return "";
}

namespace {

// The one service of this process, while the service control manager runs it.
struct ServiceRun {
  const ServiceFactory* create = nullptr;
  TService* service = nullptr;  // set once `create` has made it
  asio::io_context* io = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::mutex lock;
  SERVICE_STATUS status{};
  DWORD exit_code = 0;
};
ServiceRun g_run;

void ReportState(DWORD state, DWORD exit_code = 0) {
  std::lock_guard guard(g_run.lock);
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  SERVICE_STATUS& s = g_run.status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted =
      pending || state == SERVICE_STOPPED
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;
  s.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = exit_code;
  s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
  s.dwWaitHint = pending ? 30000 : 0;
  ::SetServiceStatus(g_run.status_handle, &s);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (g_run.service == nullptr) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      ReportState(SERVICE_STOP_PENDING);
      asio::post(*g_run.io, [] {
        g_run.service->ServiceStopped();
        g_run.io->stop();
      });
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      // The servers go on serving; the service is only shown as paused.
      ReportState(SERVICE_PAUSED);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      ReportState(SERVICE_RUNNING);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service-specific exit code of a run that failed.
constexpr DWORD kFailedRunExitCode = 1;

// Fails the service's run: the reason goes to the event log, the service is reported stopped
// with a service-specific exit code.
void FailRun(const std::string& source, const char* step, const std::exception& e) {
  win32::ReportErrorEvent(source,
                          std::string("Service fehlgeschlagen bei ") + step + ":" + e.what());
  g_run.exit_code = kFailedRunExitCode;
  ReportState(SERVICE_STOPPED, kFailedRunExitCode);
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  // The manager hands over the name it started the service by: the event log's source,
  // also when the module cannot be made.
  const std::wstring name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : L"";
  g_run.status_handle = ::RegisterServiceCtrlHandlerExW(name.c_str(), ServiceControl, nullptr);
  if (g_run.status_handle == nullptr) {
    g_run.exit_code = kFailedRunExitCode;
    return;
  }
  const std::string source = win32::Narrow(name);
  win32::UseEventLog(source);
  ReportState(SERVICE_START_PENDING);
  TService* service = nullptr;
  try {
    service = &(*g_run.create)();
    service->ServiceStart();
  } catch (const std::exception& e) {
    return FailRun(source, "start", e);
  }
  try {
    service->ServiceExecute(*g_run.io);
  } catch (const std::exception& e) {
    return FailRun(source, "execute", e);
  }
  g_run.service = service;
  ReportState(SERVICE_RUNNING);
  try {
    g_run.io->run();
  } catch (const std::exception& e) {
    return FailRun(source, "execute", e);
  }
  ReportState(SERVICE_STOPPED);
}

// Whether the service control manager started this process: its parent is services.exe.
// Asked first because connecting to the manager when it did not start the process only
// fails after a wait.
bool StartedByServiceManager() {
  win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return true;  // let the manager decide
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  std::wstring parent_name;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more && parent != 0;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) parent_name = entry.szExeFile;
  }
  return ::lstrcmpiW(parent_name.c_str(), L"services.exe") == 0;
}

}  // namespace

// Without the service control manager (a start from a console) the service runs there.
int RunService(const ServiceFactory& create, asio::io_context& io) {
  if (!StartedByServiceManager()) return RunServiceInForeground(create(), io);
  g_run.create = &create;
  g_run.io = &io;
  // A service in a process of its own is found whatever name the table gives it.
  wchar_t any_name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{any_name, ServiceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return static_cast<int>(g_run.exit_code);
  if (::GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    ThrowLastError("Dienst nicht gestartet");
  }
  return RunServiceInForeground(create(), io);
}

}  // namespace quilmo::platform
