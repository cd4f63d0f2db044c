// Windows: the wide command line, and the process's end.
#include "platform/main.h"

// clang-format off
#include "platform/win32/wide.h"
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quilmo::platform {
namespace {

// The programs write their own line ends (CR LF where a text asks for it): standard output
// and standard error pass the bytes on unchanged.
[[maybe_unused]] const bool g_binary_standard_streams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace

void UseUtf8Arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Kept for the process's life, as argv is.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(win32::Narrow(wide[i]));
  ::LocalFree(wide);
  pointers.clear();
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

std::optional<std::string> RawCommandLine() { return win32::Narrow(::GetCommandLineW()); }

void WriteStd(StdStream stream, std::string_view utf8) {
  FILE* out = stream == StdStream::kOut ? stdout : stderr;
  std::fflush(out);  // what the C runtime holds goes first
  HANDLE handle = ::GetStdHandle(stream == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    // A console shows its OEM code page, not UTF-8: it is given the characters themselves,
    // with the line ends it expects.
    std::wstring wide;
    for (const wchar_t c : win32::Widen(utf8)) {
      if (c == L'\n' && (wide.empty() || wide.back() != L'\r')) wide.push_back(L'\r');
      wide.push_back(c);
    }
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fflush(out);
}

// Sockets are not limited by a descriptor table here.
void RaiseOpenFileLimit() noexcept {}

// Writes to a closed pipe fail with an error; no signal ends the process.
void IgnoreBrokenPipe() noexcept {}

void EndProcessNow(int exit_code) {
  std::fflush(stdout);
  std::_Exit(exit_code);
}

}  // namespace quilmo::platform
