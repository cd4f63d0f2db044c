// JSON string escaping that yields pure ASCII, as the agent's command frames need.
#pragma once

#include <string>
#include <string_view>

namespace quilmo {

// Escapes UTF-8 text for the inside of a JSON string: '"', '\' and '/' get a backslash;
// backspace, tab, line feed, form feed and carriage return become \b \t \n \f \r; every
// other character below 32 and every character of 128 or above becomes \uXXXX (upper-case
// hex) of its UTF-16 code units. Ill-formed UTF-8 is escaped as U+FFFD.
std::string JsonEscapeAscii(std::string_view utf8);

// Escapes UTF-8 text for the inside of a JSON string that stays UTF-8: only '"', '\' and the
// characters below 32 are escaped (\" \\ \b \t \n \f \r, else \u00XX); every other
// character is kept as it is, and ill-formed UTF-8 becomes U+FFFD, so that the result is
// valid JSON text whatever the input holds.
std::string JsonEscapeText(std::string_view utf8);

// Reverses JSON string escapes (also lower-case hex and surrogate pairs) into UTF-8.
// Returns false on a malformed escape.
bool JsonUnescape(std::string_view escaped, std::string& utf8);

}  // namespace quilmo
