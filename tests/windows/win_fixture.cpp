// The Windows platform tests' set-up, on the Windows API.
#include "windows/win_fixture.h"

#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include "platform/fs.h"

namespace quilmo::platform::test {
namespace {

// Wraps Win32 calls so that tests can arrange files and registry entries and take readings. A
// failed call shows in the result, as false, 0 or a FileHold that is not valid(). SetAppPath and
// RemoveAppPaths both build their key here, so a removal finds what was set.
std::wstring AppPathsKey(const std::string& app) {
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + PathFromUtf8(app).native();
}

}  // namespace

bool SetAttributes(const std::filesystem::path& file, uint32_t attributes) {
  return ::SetFileAttributesW(file.c_str(), attributes) != 0;
}

// On failure this is INVALID_FILE_ATTRIBUTES, which has every bit set: compare with that before
// testing single bits.
uint32_t Attributes(const std::filesystem::path& file) {
  return ::GetFileAttributesW(file.c_str());
}

unsigned AnsiCodePage() { return ::GetACP(); }

size_t PrivateMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  // PrivateUsage exists only in the EX structure; the size passed tells the call which one it
  // fills.
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage;
}

FileHold::FileHold(const std::filesystem::path& file, Sharing sharing) {
  // Indexed by Sharing's value, so both orders must match: kRead is 1 and picks FILE_SHARE_READ.
  const DWORD share[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  handle_ =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share[static_cast<int>(sharing)],
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileHold::~FileHold() {
  if (valid()) ::CloseHandle(handle_);
}

bool FileHold::valid() const { return handle_ != INVALID_HANDLE_VALUE; }

// Rewinds first, so calls can be repeated; returns at most the first 4096 bytes.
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
  // The size counts bytes with the closing null: 4 characters give (4 + 1) * 2 = 10.
  return ::RegSetKeyValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                           AppPathsKey(app).c_str(), L"path", REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

// Clears both hives, whichever one SetAppPath wrote; a missing key is ignored.
void RemoveAppPaths(const std::string& app) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, AppPathsKey(app).c_str());
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, AppPathsKey(app).c_str());
}

}  // namespace quilmo::platform::test
