/*
 * Checks the text form of a GUID on fixed bytes, then the shape and distinctness of generated
 * ones.
 */
#include "common/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quilmo {
namespace {

TEST(GuidTest, FormatsBracedUpperCaseGroups) {
  std::array<uint8_t, 16> bytes{};
  // Multiples of 17 give 00, 11, 22 up to FF, so a swapped byte would show.
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(FormatGuid(bytes), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(GuidTest, NewGuidsHaveTheFormAndDiffer) {
  // The fixed 4 is the version and [89AB] the variant of a random GUID.
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewGuid();
    ASSERT_EQ(id.size(), 38u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace quilmo
