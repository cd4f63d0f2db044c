// The system's own words for its error codes.
#pragma once

#include <string>

namespace quilmo::platform {

// The system's text for `error`, an error code that a platform function returned (errno on
// POSIX, GetLastError on Windows), in UTF-8 and without a line end.
std::string SystemErrorText(int error);

}  // namespace quilmo::platform
