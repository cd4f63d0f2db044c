// GUIDs in the registry form used as request ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quilmo::platform {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, upper-case hex digits.
std::string FormatGuid(const std::array<uint8_t, 16>& bytes);

// A new random (version 4) GUID in the form above, from the system's cryptographic source.
std::string NewGuid();

}  // namespace quilmo::platform
