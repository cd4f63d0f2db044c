// Base64 encoder and lenient decoder.
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace quilmo {
namespace {

// Encodes three bytes at a time into four characters and decodes through a table built at compile
// time from the same alphabet. Base64EncodeLines cuts up the output of Base64Encode, and
// Base64Decode runs one Base64Decoder over the whole text. The decoder holds up to three pending
// sextets between calls of Feed, so Finish must follow the last Feed or the bytes of a partial
// group are lost.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// Every slot starts at -1 because 0 is a real value, that of 'A'.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte sits at the top of the 24 bits, so the second character holds its last 2 bits and
    // four zero bits.
    const uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64EncodeLines(std::string_view bytes) {
  const std::string flat = Base64Encode(bytes);
  if (flat.size() <= kLineLength) return flat;
  std::string out;
  out.reserve(flat.size() + flat.size() / kLineLength * 2);
  for (size_t pos = 0; pos < flat.size(); pos += kLineLength) {
    if (pos != 0) out.append("\r\n");
    out.append(flat, pos, kLineLength);
  }
  return out;
}

void Base64Decoder::Feed(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() / 4 * 3 + 3);
  for (const char ch : text) {
    if (ch == '=') {
      // Decoding goes on after padding, so "QQ==Qg==" gives "AB"; the second '=' of a pair finds
      // no sextets and adds nothing.
      Finish(out);
      continue;
    }
    const int8_t v = kDecode[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    acc_ = (acc_ << 6) | static_cast<uint32_t>(v);
    if (++sextets_ == 4) {
      out.push_back(static_cast<char>((acc_ >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc_ >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ = 0;
      sextets_ = 0;
    }
  }
}

void Base64Decoder::Finish(std::string& out) {
  // 2 sextets carry one byte, 3 carry two; a lone sextet carries nothing.
  if (sextets_ == 2) {
    // Two sextets are 12 bits, the low 4 being filler: "QQ" gives 16 * 64 + 16 = 1040, and 1040 >>
    // 4 = 65, 'A'.
    out.push_back(static_cast<char>((acc_ >> 4) & 0xFF));
  } else if (sextets_ == 3) {
    // Three sextets are 18 bits: two bytes and 2 bits of filler.
    out.push_back(static_cast<char>((acc_ >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc_ >> 2) & 0xFF));
  }
  acc_ = 0;
  sextets_ = 0;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  Base64Decoder decoder;
  decoder.Feed(text, out);
  decoder.Finish(out);
  return out;
}

}  // namespace quilmo
