// Random passwords for the installer's accounts.
#pragma once

#include <cstdint>
#include <string>

namespace quilmo::setlix {

enum class TPasswordMode : uint8_t { pmLower = 1, pmUpper = 2, pmNumbers = 4, pmExtra = 8 };
using TPasswordModes = uint8_t;  // a set of TPasswordMode bits
inline constexpr TPasswordModes kAllModes = 1 | 2 | 4 | 8;

inline constexpr const char* cLower = "abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* cUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr const char* cNumbers = "0123456789";
inline constexpr const char* cExtra = "_!";

// Draws `length` characters: each draw picks one of the four classes; lower-case letters
// and digits may repeat, an upper-case letter and an extra character are used at most once
// (their class leaves `mode` after its first use); a draw of a class not in `mode` is
// repeated. Empty when `mode` is empty, or when it cannot fill `length` characters.
std::string GeneratePassword(int length, TPasswordModes mode);

}  // namespace quilmo::setlix
