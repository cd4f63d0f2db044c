// Component names: identifiers as the service names must be.
#pragma once

#include <string_view>

namespace quilmo {

// True for a non-empty name whose first character is a letter or "_" and whose other
// characters are letters, digits or "_". Letters of any alphabet count.
bool IsValidIdent(std::string_view utf8);

}  // namespace quilmo
