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

// Sockets are not limited by a descriptor table here.
void RaiseOpenFileLimit() noexcept {}

// Writes to a closed pipe fail with an error; no signal ends the process.
void IgnoreBrokenPipe() noexcept {}

void EndProcessNow(int exit_code) {
  std::fflush(stdout);
  std::_Exit(exit_code);
}

}  // namespace quilmo::platform
