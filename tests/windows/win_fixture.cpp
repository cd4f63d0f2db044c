// The Windows platform tests' set-up, on the Windows API.
#include "windows/win_fixture.h"

#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#include <winioctl.h>
// after windows.h
#include <aclapi.h>

#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace quilmo::platform::test {
namespace {

// The key is relative to a registry root, so SetAppPath and RemoveAppPaths use the same string
// under the user's and the machine's root.
std::wstring AppPathsKey(const std::string& app) {
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + PathFromUtf8(app).native();
}

}  // namespace

// Replaces the whole attribute set instead of adding to it: setting 0x2 on a file that has 0x21
// leaves 0x2, so a caller passes every bit it wants kept.
bool SetAttributes(const std::filesystem::path& file, uint32_t attributes) {
  return ::SetFileAttributesW(file.c_str(), attributes) != 0;
}

// When the file cannot be queried this is INVALID_FILE_ATTRIBUTES, which has every bit set: a test
// of a single bit then succeeds, so compare the whole value.
uint32_t Attributes(const std::filesystem::path& file) {
  return ::GetFileAttributesW(file.c_str());
}

unsigned AnsiCodePage() { return ::GetACP(); }

// FindFirstFileW describes the link itself and does not follow it. It also takes wildcards, so
// `path` must hold none.
bool IsSymbolicLink(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  // dwReserved0 holds the reparse tag only when the attribute is set, hence both tests. A junction
  // carries the mount point tag and gives false.
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // The flag allows creation without administrator rights where the system permits that; a system
  // that does not know the flag rejects the call, so the second try goes without it.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged) &&
      !::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0)) {
    return false;
  }
  return IsSymbolicLink(link);
}

bool MakeJunction(const std::filesystem::path& junction, const std::filesystem::path& target) {
  // Fails when the folder exists already, so a folder that was there before is never turned into a
  // junction or removed below.
  if (!::CreateDirectoryW(junction.c_str(), nullptr)) return false;
  // A folder opens only with backup semantics; the reparse flag opens the folder itself, not what
  // it may point to.
  const HANDLE h =
      ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The mount point reparse buffer: the target as the system names it ("\??\C:\..."), then an
  // empty name to print, each ending with a null character.
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).native();
  const WORD substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Eight bytes of header, four 16-bit fields, then the names, with room for two terminators that
  // stay zero from the vector. For C:\ab the substitute name has 9 characters, 18 bytes: the
  // buffer has 38 bytes, the length at 4 is 30 and the print name's offset is 20. Name offsets
  // count from byte 16, and name lengths leave out the terminator.
  std::vector<unsigned char> buffer(8 + 8 + substitute_bytes + 2 * sizeof(wchar_t));
  const auto put16 = [&](size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  put16(4, static_cast<WORD>(buffer.size() - 8));  // the data after the header
  put16(8, 0);                                     // substitute name: offset, length
  put16(10, substitute_bytes);
  put16(12, static_cast<WORD>(substitute_bytes + sizeof(wchar_t)));  // print name
  put16(14, 0);
  std::memcpy(&buffer[16], substitute.data(), substitute_bytes);
  DWORD returned = 0;
  const bool made =
      ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  ::CloseHandle(h);
  // Without this a refusal would leave an ordinary empty folder under the junction's name.
  if (!made) ::RemoveDirectoryW(junction.c_str());
  return made;
}

namespace {

// Whether the access list of the object `h` lets Everyone write.
bool EveryoneMayChange(HANDLE h) {
  // Points into `descriptor`, so it is not freed itself and is valid only until the descriptor is.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  for (DWORD i = 0; dacl != nullptr && everyone != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // Only plain allow entries have the layout read below. Deny entries are passed over, so the
    // result tells of a grant, not of effective access.
    if (!::GetAce(dacl, i, &ace) ||
        static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID lies inside the entry, starting at SidStart. One of these rights is enough;
    // WRITE_DAC counts because its holder can grant itself the others.
    found |= ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) &&
             (allowed->Mask & (FILE_WRITE_DATA | GENERIC_ALL | GENERIC_WRITE | WRITE_DAC)) != 0;
  }
  if (everyone != nullptr) ::FreeSid(everyone);
  ::LocalFree(descriptor);
  return found;
}

}  // namespace

bool LetEveryoneChange(const std::filesystem::path& path) {
  // READ_CONTROL serves both reads of the list, here and in EveryoneMayChange, and WRITE_DAC the
  // change between them.
  const HANDLE h =
      ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool kept = false;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    // Merges with the entries of `old_dacl`, so the access others have stays.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a SID pointer, not a name; the SID must live until
    // SetEntriesInAclW has returned.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL new_dacl = nullptr;
    if (everyone != nullptr &&
        ::SetEntriesInAclW(1, &entry, old_dacl, &new_dacl) == ERROR_SUCCESS) {
      // Success of the call is not enough: the list is read back through the same handle, since a
      // system may accept the entry and drop it.
      kept = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               new_dacl, nullptr) == ERROR_SUCCESS &&
             EveryoneMayChange(h);
      ::LocalFree(new_dacl);
    }
    if (everyone != nullptr) ::FreeSid(everyone);
    ::LocalFree(descriptor);
  }
  ::CloseHandle(h);
  return kept;
}

// Returns 0 when the counters cannot be read, so a caller comparing two readings should check for
// that first.
size_t PrivateMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  // The size tells the system that the extended structure is passed; PrivateUsage exists only
  // there, hence also the cast.
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage;
}

FileHold::FileHold(const std::filesystem::path& file, Sharing sharing) {
  // Indexed by the value of Sharing, so the order here must match the enumerators: kRead is 1 and
  // gives FILE_SHARE_READ.
  const DWORD share[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  // Opens existing files only. A failure, such as a conflicting handle elsewhere, throws nothing:
  // callers ask valid().
  handle_ =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share[static_cast<int>(sharing)],
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHold::~FileHold() {
  if (valid()) ::CloseHandle(handle_);
}

bool FileHold::valid() const { return handle_ != INVALID_HANDLE_VALUE; }

// Reads from the start at each call, through the held handle, so it works even with
// Sharing::kNone. At most 4096 bytes come back; a failed read gives an empty string.
std::string FileHold::Read() const {
  std::string text(4096, '\0');
  DWORD got = 0;
  ::SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
  ::ReadFile(handle_, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  text.resize(got);
  return text;
}

bool SetAppPath(bool machine, const std::string& app, const std::string& path) {
  const std::wstring value = PathFromUtf8(path).native();
  // Creates the key if it is missing. The size is in bytes with the terminator: C:\ab has 5
  // characters and takes 12 bytes. The machine's root usually needs administrator rights.
  return ::RegSetKeyValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                           AppPathsKey(app).c_str(), L"path", REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

// Clears both roots, whichever SetAppPath wrote to, and removes the whole key, not just its "path"
// value. Results are ignored, so a key that does not exist does no harm.
void RemoveAppPaths(const std::string& app) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, AppPathsKey(app).c_str());
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, AppPathsKey(app).c_str());
}

}  // namespace quilmo::platform::test
