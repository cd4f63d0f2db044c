/*
 * Checks Base64 encoding against fixed texts, the line breaking of Base64EncodeLines, the
 * tolerance of the decoder and a round trip over all byte values. Encoded text is also decoded
 * again, so both directions have to agree. The tolerance table runs through Base64Decode and
 * through the incremental Base64Decoder, which must give the same bytes however the input is cut.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace quilmo {
namespace {

TEST(Base64Test, EncodesRfc4648Vectors) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Encode(c.input), c.expected);
    EXPECT_EQ(Base64Decode(c.expected), c.input);
  }
}

TEST(Base64Test, BreaksLinesAfter76CharactersWithoutTrailingBreak) {
  // 57 bytes are 19 groups of three, and 19 * 4 = 76 characters fill one line exactly.
  EXPECT_EQ(Base64EncodeLines(std::string(57, 'a')).size(), 76u);  // exactly one line
  EXPECT_EQ(Base64EncodeLines(std::string(57, 'a')).find("\r\n"), std::string::npos);

  const std::string two = Base64EncodeLines(std::string(58, 'a'));
  // The 58th byte needs a padded group of its own: 76 characters, CR LF and 4 more make 82. The
  // assertion stops the test here because substr would throw on a text shorter than 76.
  ASSERT_EQ(two.size(), 76u + 2 + 4);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_NE(two.back(), '\n');

  const std::string many = Base64EncodeLines(std::string(57 * 3, 'x'));
  // Three full lines have breaks only between them, so 228 + 4 = 232 characters.
  EXPECT_EQ(many.size(), 3 * 76u + 2 * 2);
  EXPECT_EQ(Base64Decode(many), std::string(57 * 3, 'x'));
}

TEST(Base64Test, DecoderSkipsCharactersOutsideTheAlphabet) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } kCases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Zm 9v\tYg== ", "foob"},
      {"Zm9v!!YmE=", "fooba"},
      {"Zm9vYg", "foob"},   // missing padding
      {"Zg==Zm8=", "ffo"},  // padding ends a quantum; decoding goes on
      {"Z", ""},            // a lone sextet carries no byte
      {"***", ""},
      {"\xc3\xa4Zm9v", "foo"},  // non-ASCII bytes are skipped too
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Decode(c.input), c.expected);
    // Fed in pieces at every split point, the decoder gives the same bytes.
    for (size_t split = 0; split <= c.input.size(); ++split) {
      // A split can fall inside a group of four, so the decoder has to carry its state from one
      // Feed to the next. At both ends of the range one piece is empty.
      Base64Decoder decoder;
      std::string out;
      decoder.Feed(c.input.substr(0, split), out);
      decoder.Feed(c.input.substr(split), out);
      decoder.Finish(out);
      EXPECT_EQ(out, c.expected) << "split at " << split;
    }
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // 256 bytes take five lines, so this also decodes across line breaks.
  EXPECT_EQ(Base64Decode(Base64EncodeLines(all)), all);
}

}  // namespace
}  // namespace quilmo
