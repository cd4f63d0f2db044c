// Request-id GUIDs.
#include "platform/guid.h"

#include <algorithm>

#include "platform/random.h"

namespace quilmo::platform {

std::string FormatGuid(const std::array<uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  out.push_back('}');
  return out;
}

std::string NewGuid() {
  // The system's random bytes are fetched for 32 ids at a time: one call instead of one per
  // id. Bytes handed out are wiped from the block.
  thread_local std::array<uint8_t, 512> block;
  thread_local size_t used = block.size();
  if (used == block.size()) {
    platform::FillRandom(block.data(), block.size());
    used = 0;
  }
  std::array<uint8_t, 16> bytes;
  std::copy_n(block.begin() + used, bytes.size(), bytes.begin());
  std::fill_n(block.begin() + used, bytes.size(), 0);
  used += bytes.size();
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return FormatGuid(bytes);
}

}  // namespace quilmo::platform
