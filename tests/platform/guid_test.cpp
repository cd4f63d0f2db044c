/*
 * Checks that sixteen bytes print as a braced, upper-case GUID and that freshly made GUIDs keep
 * that form without repeating.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <set>

namespace quilmo {
namespace {

TEST(GuidTest, FormatsBracedUpperCaseGroups) {
  std::array<uint8_t, 16> bytes{};
  // Multiples of 17 run from 0x00 to 0xFF with doubled digits (10 * 17 = 0xAA), so a swapped byte
  // or a lower-case letter shows.
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(platform::FormatGuid(bytes), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

// "{XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}" with upper-case hex digits.
bool HasGuidForm(const std::string& id) {
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Index 15 opens the third group and holds version 4; index 20 opens the fourth, where variant
  // bits 10 allow only 8, 9, A or B.
  return id[15] == '4' && std::string_view("89AB").find(id[20]) != std::string_view::npos;
}

TEST(GuidTest, NewGuidsHaveTheFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = platform::NewGuid();
    ASSERT_EQ(id.size(), 38u);
    ASSERT_TRUE(HasGuidForm(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace quilmo
