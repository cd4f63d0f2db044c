// The system's own words for its error codes (defined in posix/ and win32/system_error.cpp;
// the category in system_error.cpp).
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <system_error>

namespace quilmo::platform {

// The system's text for `error`, an error code that a platform function returned (errno on
// POSIX, GetLastError on Windows), in UTF-8 and without a line end, in the system's language:
// POSIX: the messages of the environment's locale (LC_ALL, LC_MESSAGES, LANG), English where
// that locale is not installed; Windows: FormatMessage in the user's interface language,
// else the system's.
std::string SystemErrorText(int error);

// The text of an error code from Asio or std::filesystem: the system's (SystemErrorText) for
// the system's own codes, the library's message for the others.
std::string ErrorCodeText(const std::error_code& error);
std::string ErrorCodeText(const boost::system::error_code& error);

// The category of the system's own error codes (errno on POSIX, GetLastError on Windows)
// whose message is SystemErrorText: a std::system_error of it tells its reason in the
// system's language. Its codes compare equal to the std::errc conditions as the system's do.
const std::error_category& SystemErrorCategory();

}  // namespace quilmo::platform
