// Whole numbers from text.
#include "common/number.h"

#include <charconv>

namespace quilmo {

// Reads a signed 32-bit integer by stripping the sign and any hex prefix, parsing the rest as an
// unsigned 64-bit magnitude, then checking range and applying the sign. The stricter decimal
// reader only filters the text and passes it on here.
std::optional<int32_t> TryStrToInt(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // The length test counts the sign: "0x" stays decimal and fails at the "x", while "-0x" passes
  // and is rejected below for having no digits.
  if (text.size() > 2 && (digits.starts_with("0x") || digits.starts_with("0X"))) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("$")) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal covers the 32 bits as written: $FFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(bits)) : bits;
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // The magnitude is tested too because 18446744073709551615 cast to int64_t is -1, which the
  // range test alone would accept.
  if (magnitude > 0x80000000ull || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> TryStrToDecimalInt(std::string_view text) {
  const std::string_view digits =
      text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return TryStrToInt(text);
}

}  // namespace quilmo
