// Windows: text files without byte-order mark are in the ANSI code page (GetACP).
#include "platform/codepage.h"

#include "platform/win32/wide.h"

namespace quilmo::platform {
namespace {

std::wstring FromCodePage(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string ToCodePage(UINT code_page, std::wstring_view wide) {
  if (wide.empty()) return {};
  // A character the code page lacks becomes "?", not a look-alike ("Ω" is no "O").
  const bool utf8 = code_page == CP_UTF8;
  const char* fallback = utf8 ? nullptr : "?";
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, fallback, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                        n, fallback, nullptr);
  return bytes;
}

}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  return win32::Narrow(FromCodePage(::GetACP(), bytes));
}

std::string Utf8ToAnsi(std::string_view utf8) { return ToCodePage(::GetACP(), win32::Widen(utf8)); }

std::string Utf8ToAnsiLike(std::string_view utf8, std::string_view /*file_bytes*/) {
  // Every file without byte-order mark is read in the ANSI code page, so that is its code page.
  return Utf8ToAnsi(utf8);
}

}  // namespace quilmo::platform
