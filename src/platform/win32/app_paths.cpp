// Windows App Paths: the registration of an application under
// Software\Microsoft\Windows\CurrentVersion\App Paths, the user's before the machine's.
#include "platform/app_paths.h"

#include "platform/win32/wide.h"

namespace quilmo::platform {
namespace {

std::string ReadPathValue(HKEY root, const std::wstring& key) {
  DWORD type = 0;
  DWORD size = 0;
  // This first call passes no buffer and only asks for the size in bytes. RRF_NOEXPAND keeps
  // variables such as %ProgramFiles% in the result as they stand.
  if (::RegGetValueW(root, key.c_str(), L"path",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  // The size is in bytes and counts the terminator: "C:\Q" takes 10 bytes, so 5 characters.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), L"path",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value.data(),
                     &size) != ERROR_SUCCESS) {
    return {};
  }
  // The second call sets `size` to what it really copied. Terminators must go, as a std::wstring
  // would keep them as part of the path.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return win32::Narrow(value);
}

}  // namespace

const char* const kAppPathsWhere =
    "the registry's App Paths, HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE";

std::string AppPathsHowToRegister(const std::string& app) {
  return "in der Registrierung unter HKEY_CURRENT_USER (oder HKEY_LOCAL_MACHINE)\\SOFTWARE\\"
         "Microsoft\\Windows\\CurrentVersion\\App Paths\\" +
         app + " den Wert \"path\" auf das Installationsverzeichnis setzen";
}

std::string ReadAppPath(const std::string& app) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win32::Widen(app);
  std::string path = ReadPathValue(HKEY_CURRENT_USER, key);
  // A user's value that exists but is empty also falls through to the machine's; empty from both
  // means no path was found.
  if (path.empty()) path = ReadPathValue(HKEY_LOCAL_MACHINE, key);
  return path;
}

}  // namespace quilmo::platform
