// POSIX: text files are UTF-8, with Windows-1252 as the fallback for foreign files.
#include "platform/codepage.h"

namespace quilmo::platform {

const CodePage& SystemCodePage() { return Utf8OrCp1252(); }

std::string AnsiToUtf8(std::string_view bytes) { return Utf8OrCp1252().to_utf8(bytes); }

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

std::string Utf8ToAnsiLike(std::string_view utf8, std::string_view file_bytes) {
  return Utf8OrCp1252().from_utf8_like(utf8, file_bytes);
}

}  // namespace quilmo::platform
