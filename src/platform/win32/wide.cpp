// UTF-8 and UTF-16 conversion through the system's converter.
#include "platform/win32/wide.h"

namespace quilmo::platform::win32 {

std::wstring FromCodePage(UINT code_page, std::string_view bytes) {
  // The converter treats a length of 0 as an error, so empty input returns before the call.
  if (bytes.empty()) return {};
  // With an output size of 0 the call only counts UTF-16 units. The input length is explicit, so
  // no terminator is counted: the two UTF-8 bytes of "Ω" give n = 1. A failed conversion gives 0
  // and so an empty string.
  const int n =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string ToCodePage(UINT code_page, std::wstring_view wide) {
  if (wide.empty()) return {};
  // For UTF-8 the system's converter fails if given a fallback character or WC_NO_BEST_FIT_CHARS,
  // so both are for other code pages only.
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

std::wstring Widen(std::string_view utf8) { return FromCodePage(CP_UTF8, utf8); }

std::string Narrow(std::wstring_view wide) { return ToCodePage(CP_UTF8, wide); }

std::string ErrorText(DWORD error) {
  // In the user's interface language, else the user's and then the system's default one
  // (0), which also holds for a code whose text the first language lacks.
  wchar_t* text = nullptr;
  DWORD n = 0;
  for (const DWORD language : {static_cast<DWORD>(::GetUserDefaultUILanguage()),
                               static_cast<DWORD>(::GetUserDefaultLangID()), DWORD{0}}) {
    // The system allocates the buffer and stores its address in `text`, hence the cast. Inserts
    // such as %1 stay as they are, because no arguments are passed.
    n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n > 0) break;
  }
  // Copied before LocalFree releases the system's buffer.
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // "Zugriff verweigert.\r\n" loses the line feed, the carriage return and then the full stop.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "Fehler " + std::to_string(error);
  return Narrow(message);
}

}  // namespace quilmo::platform::win32
