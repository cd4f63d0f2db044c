// Password generation from the system's cryptographic random source.
#include "installext/password.h"

#include "platform/random.h"

namespace quilmo::setlix {

// Builds the text in rounds: one random number below 4 picks a class and, if `mode` still holds
// it, a second picks the character. A round on a class not in `mode` adds nothing, so the loop
// runs on the text's size, not on a round count.
std::string GeneratePassword(int length, TPasswordModes mode) {
  std::string result;
  if (mode == 0) return result;
  // Captures `mode` by reference, so it sees the bits cleared below.
  auto has = [&](TPasswordMode m) { return (mode & static_cast<uint8_t>(m)) != 0; };
  while (static_cast<int>(result.size()) < length) {
    // Only lower-case letters and digits can be drawn again and again.
    if (!has(TPasswordMode::pmLower) && !has(TPasswordMode::pmNumbers) &&
        !has(TPasswordMode::pmUpper) && !has(TPasswordMode::pmExtra)) {
      // With only upper-case and extra set, a `length` of 3 ends here after two characters, which
      // are dropped.
      return {};
    }
    switch (platform::RandomBelow(4)) {
      case 0:
        if (has(TPasswordMode::pmLower)) result.push_back(cLower[platform::RandomBelow(26)]);
        break;
      case 1:
        if (has(TPasswordMode::pmUpper)) {
          result.push_back(cUpper[platform::RandomBelow(26)]);
          mode &= static_cast<uint8_t>(~static_cast<uint8_t>(TPasswordMode::pmUpper));
        }
        break;
      case 2:
        if (has(TPasswordMode::pmNumbers)) result.push_back(cNumbers[platform::RandomBelow(10)]);
        break;
      default:
        if (has(TPasswordMode::pmExtra)) {
          result.push_back(cExtra[platform::RandomBelow(2)]);
          mode &= static_cast<uint8_t>(~static_cast<uint8_t>(TPasswordMode::pmExtra));
        }
        break;
    }
  }
  return result;
}

}  // namespace quilmo::setlix
