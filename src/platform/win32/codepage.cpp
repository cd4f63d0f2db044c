// Windows: text files without byte-order mark are in the ANSI code page (GetACP).
#include "platform/codepage.h"

#include "platform/win32/wide.h"

namespace quilmo::platform {

const CodePage& SystemCodePage() {
  static constexpr CodePage kCodePage{&AnsiToUtf8, &Utf8ToAnsiLike};
  return kCodePage;
}

std::string AnsiToUtf8(std::string_view bytes) {
  return win32::Narrow(win32::FromCodePage(::GetACP(), bytes));
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return win32::ToCodePage(::GetACP(), win32::Widen(utf8));
}

std::string Utf8ToAnsiLike(std::string_view utf8, std::string_view /*file_bytes*/) {
  // Every file without byte-order mark is read in the ANSI code page, so that is its code page.
  return Utf8ToAnsi(utf8);
}

}  // namespace quilmo::platform
