// The system code page of text files that carry no byte-order mark.
#pragma once

#include <string>
#include <string_view>

#include "common/text_codec.h"

namespace quilmo::platform {

// The system code page as a CodePage: AnsiToUtf8 and Utf8ToAnsiLike below.
const CodePage& SystemCodePage();

// Decodes the bytes of a text file by their byte-order mark, as UTF-8 where they are valid
// UTF-8, and else in the system code page.
inline std::string DecodeTextBytes(std::string_view bytes) {
  return quilmo::DecodeTextBytes(bytes, SystemCodePage());
}

// Bytes in the system code page to UTF-8. On POSIX the system code page is UTF-8; bytes
// that are not valid UTF-8 are read as Windows-1252, the code page of a German Windows
// that may have written them.
std::string AnsiToUtf8(std::string_view bytes);

// UTF-8 to bytes in the system code page (on POSIX: unchanged).
std::string Utf8ToAnsi(std::string_view utf8);

// UTF-8 to bytes in the code page that `file_bytes`, the text of a file without byte-order
// mark, is read in, so that a line written into that file matches the others. On POSIX:
// unchanged for a UTF-8 file, Windows-1252 for a file that is not valid UTF-8.
std::string Utf8ToAnsiLike(std::string_view utf8, std::string_view file_bytes);

}  // namespace quilmo::platform
