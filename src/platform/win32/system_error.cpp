// Windows: the system's text of an error code, in the user's language where it has one.
#include "platform/system_error.h"

#include "platform/win32/wide.h"

namespace quilmo::platform {

std::string SystemErrorText(int error) { return win32::ErrorText(static_cast<DWORD>(error)); }

// The system category holds Windows' error codes (Winsock's too); the generic one, errno
// values of the C runtime, has no text of the system's.
std::string ErrorCodeText(const std::error_code& error) {
  if (error.category() == std::system_category()) return SystemErrorText(error.value());
  return error.message();
}

std::string ErrorCodeText(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return SystemErrorText(error.value());
  return error.message();
}

}  // namespace quilmo::platform
