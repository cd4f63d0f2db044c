// Reading whole numbers from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmo {

// A 32-bit integer: decimal with optional sign, or hexadecimal after "$" or (in a text longer
// than two characters) "0x". Hexadecimal covers the 32 bits as written ($FFFFFFFF is -1).
// nullopt for anything else, blanks included, and for values outside 32 bits.
std::optional<int32_t> TryStrToInt(std::string_view text);

// A 32-bit decimal integer with optional sign; nullopt for anything else (hexadecimal,
// blanks) and for values outside 32 bits.
std::optional<int32_t> TryStrToDecimalInt(std::string_view text);

}  // namespace quilmo
