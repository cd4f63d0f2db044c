// Windows: UTF-8 text inside the programs, wide strings at the system's calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quilmo::platform::win32 {

// Bytes in `code_page` to UTF-16 and back. Back, a character the code page lacks becomes
// "?", not a look-alike ("Ω" is no "O").
std::wstring FromCodePage(UINT code_page, std::string_view bytes);
std::string ToCodePage(UINT code_page, std::wstring_view wide);

// UTF-8 to UTF-16 and back.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for an error code (GetLastError), in UTF-8, without the line end.
std::string ErrorText(DWORD error);

// A handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  // Closes the handle held and holds `h` instead.
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace quilmo::platform::win32
