/*
 * Checks, on literal byte strings, how file bytes are decoded to UTF-8, which sequences count as
 * well-formed UTF-8, and how text is trimmed and compared without regard to case.
 */
#include "common/text_codec.h"

#include <gtest/gtest.h>

namespace quilmo {
namespace {

// A mark decides the encoding and is dropped from the result; after a UTF-8 mark a bad byte
// becomes U+FFFD instead of being read as Windows-1252. Without a mark, e4 80 is not valid UTF-8
// and is therefore read as Windows-1252. The UTF-16 pair d83d de00 joins into one four-byte
// character, while a lone half or a leftover odd byte gives one U+FFFD.
TEST(TextCodecTest, DecodesByByteOrderMarkOrSystemCodePage) {
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } kCases[] = {
      {"utf8", "\xc3\xa4", "\xc3\xa4"},
      {"utf8 bom", "\xEF\xBB\xBF\xc3\xa4", "\xc3\xa4"},
      {"utf8 bom, bad byte", "\xEF\xBB\xBF\xff", "\xEF\xBF\xBD"},
      {"cp1252", "\xe4\x80", "\xc3\xa4\xe2\x82\xac"},
      {"cp1252 unassigned", "\x81\xe4", "\xEF\xBF\xBD\xc3\xa4"},
      {"utf16le", std::string("\xFF\xFE\xe4\x00\x3d\xd8\x00\xde", 8), "\xc3\xa4\xf0\x9f\x98\x80"},
      {"utf16be", std::string("\xFE\xFF\x00\xe4", 4), "\xc3\xa4"},
      {"utf16 lone surrogate", std::string("\xFF\xFE\x00\xd8", 4), "\xEF\xBF\xBD"},
      {"utf16 odd length", std::string("\xFF\xFE\x41\x00\x42", 5), "A\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeTextBytes(c.bytes, Utf8OrCp1252()), c.expected);
  }
}

TEST(TextCodecTest, RejectsIllFormedUtf8) {
  EXPECT_TRUE(IsValidUtf8("ascii \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // In order: an overlong slash, an encoded surrogate, a three-byte sequence cut short, a
  // continuation byte without a start, and a value above U+10FFFF.
  for (const std::string_view bad :
       {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

// Trimming takes blanks and control characters from both ends and leaves inner blanks alone.
// Folding reaches beyond ASCII, to umlauts and Cyrillic, and the comparison does not trim, so a
// trailing blank makes two names differ.
TEST(TextCodecTest, TrimsControlCharactersAndFoldsCase) {
  EXPECT_EQ(TrimControl(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimControl("   "), "");
  EXPECT_EQ(FoldCase("ABC \xc3\x84\xc3\x96\xc3\x9c \xc3\x9f \xd0\x96"),
            "abc \xc3\xa4\xc3\xb6\xc3\xbc \xc3\x9f \xd0\xb6");
  EXPECT_TRUE(EqualsIgnoreCase("TcpPort", "tcpport"));
  EXPECT_FALSE(EqualsIgnoreCase("tcpport ", "tcpport"));
  EXPECT_TRUE(StartsWithIgnoreCase("SERVICENAME=x", "servicename"));
}

}  // namespace
}  // namespace quilmo
