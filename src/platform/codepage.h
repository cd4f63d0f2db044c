// The system code page of text files that carry no byte-order mark.
#pragma once

#include <string>
#include <string_view>

namespace quilmo::platform {

// Bytes in the system code page to UTF-8. On POSIX the system code page is UTF-8; bytes
// that are not valid UTF-8 are read as Windows-1252, the code page of a German Windows
// that may have written them.
std::string AnsiToUtf8(std::string_view bytes);

// UTF-8 to bytes in the system code page (on POSIX: unchanged).
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace quilmo::platform
