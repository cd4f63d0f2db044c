// Windows user checks, temporary directory and the shell's open.
#include "platform/user.h"

// clang-format off
#include "platform/win32/wide.h"
#include <sddl.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "platform/fs.h"
#include "platform/random.h"

namespace quilmo::platform {

bool IsAdmin() {
  // The token of the thread, or the process's when the thread has none of its own.
  HANDLE token = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (::GetLastError() != ERROR_NO_TOKEN ||
        !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
    }
  }
  win32::Handle owned(token);
  // The group list as large as it is: a user in many groups is still found.
  DWORD size = 1024;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    buffer.resize(size);
    if (::GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) break;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    if (attempt == 2) return false;
  }
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  // Attributes are not looked at: a group present for deny only, in a token that is not
  // elevated, counts as well.
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount && !found; ++i) {
    found = ::EqualSid(groups->Groups[i].Sid, administrators) != 0;
  }
  ::FreeSid(administrators);
  return found;
}

std::string TempDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string path = n > 0 && n <= MAX_PATH + 1 ? win32::Narrow(std::wstring_view(buffer, n)) : "";
  if (!path.empty() && !path.ends_with('\\')) path.push_back('\\');
  return path;
}

std::filesystem::path MakePrivateDirectory(const std::filesystem::path& parent) {
  // The user's own SID, the only entry of the new directory's access list (protected, so
  // nothing is inherited from the parent).
  HANDLE token = nullptr;
  std::wstring sid_text;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* text = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid_text = text;
      ::LocalFree(text);
    }
    ::CloseHandle(token);
  }
  const auto fail = [&](DWORD error) {
    throw std::runtime_error("Im Verzeichnis " + PathToUtf8(parent) +
                             " kann kein Verzeichnis angelegt werden: " + win32::ErrorText(error));
  };
  if (sid_text.empty()) fail(::GetLastError());
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid_text + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    fail(::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    FillRandom(&random, sizeof random);
    wchar_t name[16];
    ::swprintf(name, 16, L"quilmo-%08x", random);
    const std::filesystem::path dir = parent / name;
    // CreateDirectory fails for a name that exists: the directory is always a new one.
    if (::CreateDirectoryW(dir.c_str(), &attributes)) {
      ::LocalFree(descriptor);
      return dir;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  fail(error);
  return {};
}

bool ShellOpen(const std::filesystem::path& file) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

// A Windows session always has a desktop to show windows on.
bool DisplayAvailable() { return true; }

}  // namespace quilmo::platform
