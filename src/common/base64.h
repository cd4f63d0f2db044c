// Base64 with the standard alphabet of RFC 4648 and "=" padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quilmo {

// Encodes `bytes` as one line of Base64 text.
std::string Base64Encode(std::string_view bytes);

// Encodes `bytes` as Base64 broken into lines of 76 characters joined by CR LF,
// with no break after the last line.
std::string Base64EncodeLines(std::string_view bytes);

// Decodes Base64 text, skipping every character outside the alphabet. A "=" ends the
// current quantum, so text decodes as far as it goes and never fails.
std::string Base64Decode(std::string_view text);

// Base64Decode in pieces: text fed in any split decodes to the same bytes as the whole text
// given to Base64Decode at once, so a long line can be decoded as it arrives.
class Base64Decoder {
 public:
  // Appends the bytes that `text` completes to `out`.
  void Feed(std::string_view text, std::string& out);
  // Appends the bytes of a trailing partial quantum and starts afresh.
  void Finish(std::string& out);

 private:
  uint32_t acc_ = 0;
  int sextets_ = 0;
};

}  // namespace quilmo
