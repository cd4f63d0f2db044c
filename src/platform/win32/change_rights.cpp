// Windows: the owner and the access list of a file.
#include "platform/change_rights.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/security.h"
#include "platform/win32/wide.h"

namespace quilmo::platform {
namespace {

// The rights that let an account change a file or what a folder holds.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

// The text form lets SIDs be compared with ==. The system allocates it, so it is copied before
// LocalFree; a failed conversion gives an empty text.
std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

// This program's account, as SID text.
std::wstring OwnSid() {
  HANDLE token = nullptr;
  std::wstring sid;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  // The call without a buffer is expected to fail and leaves the needed size, which varies with
  // the length of the SID.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // User.Sid points into `buffer`, so the text is made while that still lives.
    sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  ::CloseHandle(token);
  return sid;
}

bool Trusted(const std::wstring& sid, const std::wstring& own) {
  static const wchar_t* const kTrusted[] = {
      L"S-1-5-32-544",                                                    // Administrators
      L"S-1-5-18",                                                        // SYSTEM
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  // OwnSid gives an empty text on failure, which would otherwise equal that of a SID that SidText
  // could not convert.
  if (!own.empty() && sid == own) return true;
  for (const wchar_t* trusted : kTrusted) {
    if (sid == trusted) return true;
  }
  return false;
}

// An account's name ("VORDEFINIERT\\Benutzer"), or its SID text when it has none.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    // Some accounts, such as Everyone, have no domain and would otherwise start with a backslash.
    return win32::Narrow(domain_size > 0 ? std::wstring(domain) + L"\\" + name : name);
  }
  return win32::Narrow(SidText(sid));
}

// The reasons an owner and an access list give: an owner who is not trusted, every account
// the list lets change the object. Empty when only the trusted can.
std::string Reasons(PSID owner, PACL dacl) {
  const std::wstring own = OwnSid();
  std::vector<std::string> reasons;
  if (owner != nullptr && !Trusted(SidText(owner), own)) {
    reasons.push_back("gehört " + AccountName(owner));
  }
  if (dacl == nullptr) {
    reasons.push_back("hat keine Zugriffsliste, alle dürfen schreiben");
  } else {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      // An entry only for what is made inside a folder does not apply to the folder itself.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kChangeRights) == 0) continue;
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if (Trusted(SidText(sid), own)) continue;
      reasons.push_back(AccountName(sid) + " darf schreiben");
    }
  }
  std::string text;
  for (const auto& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

}  // namespace

std::string ChangeableByOthers(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> hold(descriptor, &::LocalFree);
  return Reasons(owner, dacl);
}

std::string LinkChangeableByOthers(const std::filesystem::path& link) {
  // Opened as the reparse point itself: its own owner and access list, not its target's.
  const HANDLE h = ::CreateFileW(
      link.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "seine Rechte können nicht gelesen werden";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
  ::CloseHandle(h);
  if (error != ERROR_SUCCESS) return "seine Rechte können nicht gelesen werden";
  const std::unique_ptr<void, decltype(&::LocalFree)> hold(descriptor, &::LocalFree);
  return Reasons(owner, dacl);
}

std::string FolderChangeableByOthers(const std::filesystem::path& folder) {
  return ChangeableByOthers(folder);
}

std::string ChangeableOnTheWay(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
  const struct {
    const char* what;
    std::filesystem::path path;
  } kChecked[] = {{"die Datei ", file}, {"der Ordner ", folder}};
  for (const auto& checked : kChecked) {
    const std::string reason = ChangeableByOthers(checked.path);
    if (!reason.empty()) return checked.what + PathToUtf8(checked.path) + ": " + reason;
  }
  return {};
}

}  // namespace quilmo::platform
