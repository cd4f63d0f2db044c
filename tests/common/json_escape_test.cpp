#include "common/json_escape.h"

#include <gtest/gtest.h>

namespace quilmo {
namespace {

TEST(JsonEscapeTest, EscapesToPureAscii) {
  // The explicit length 3 keeps the NUL byte in the input, where a plain literal would end.
  // "Gr..." is split before its e, which would otherwise continue the hex escape.
  const struct {
    std::string_view input;
    std::string_view expected;
  } kCases[] = {
      {"plain text", "plain text"},
      {"a\"b\\c/d", "a\\\"b\\\\c\\/d"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string_view("\x01\x1f\0", 3), "\\u0001\\u001F\\u0000"},
      {"\x7f", "\x7f"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "Gr\\u00F6\\u00DFe"},
      {"\xe2\x82\xac", "\\u20AC"},
      {"\xf0\x9f\x98\x80", "\\uD83D\\uDE00"},  // a surrogate pair
      {"\xff", "\\uFFFD"},                     // ill-formed UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    // Characters above U+FFFF need two escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    EXPECT_EQ(JsonEscapeAscii(c.input), c.expected);
  }
}

// Text that stays UTF-8: only what JSON requires is escaped, every other character keeps its
// bytes, and ill-formed UTF-8 becomes U+FFFD.
TEST(JsonEscapeTest, TextKeepsItsCharactersAndEscapesOnlyWhatJsonRequires) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } kCases[] = {
      {"plain / text", "plain / text"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string_view("\x01\x1f\0", 3), "\\u0001\\u001F\\u0000"},
      {"\x7f", "\x7f"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff", "a\xef\xbf\xbd"},  // ill-formed UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JsonEscapeText(c.input), c.expected);
    std::string back;
    ASSERT_TRUE(JsonUnescape(JsonEscapeText(c.input), back));
    // The ill-formed byte was replaced by U+FFFD, so this input alone cannot come back unchanged.
    if (c.input != "a\xff") {
      EXPECT_EQ(back, c.input);
    }
  }
}

TEST(JsonEscapeTest, UnescapeReversesEscape) {
  const std::string_view kTexts[] = {"", "a\"b\\c/d", "\b\t\n\f\r\x01",
                                     "Gr\xc3\xb6\xc3\x9f"
                                     "e",
                                     "\xf0\x9f\x98\x80 \xe2\x82\xac"};
  for (const auto text : kTexts) {
    std::string back;
    ASSERT_TRUE(JsonUnescape(JsonEscapeAscii(text), back));
    EXPECT_EQ(back, text);
  }
  std::string out;
  EXPECT_FALSE(JsonUnescape("\\u12", out));
  EXPECT_FALSE(JsonUnescape("\\x", out));
  EXPECT_FALSE(JsonUnescape("trailing\\", out));
  // Lower-case hex digits are accepted too, though JsonEscapeAscii writes upper-case ones.
  EXPECT_TRUE(JsonUnescape("\\u00e4", out));
  EXPECT_EQ(out, "\xc3\xa4");
}

}  // namespace
}  // namespace quilmo
