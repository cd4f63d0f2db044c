// POSIX: text files are UTF-8, with Windows-1252 as the fallback for foreign files.
#include "platform/codepage.h"

#include "common/text_codec.h"

namespace quilmo::platform {

std::string AnsiToUtf8(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

std::string Utf8ToAnsiLike(std::string_view utf8, std::string_view file_bytes) {
  return IsValidUtf8(file_bytes) ? std::string(utf8) : Utf8ToCp1252(utf8);
}

}  // namespace quilmo::platform
