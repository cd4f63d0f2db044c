/*
 * Pins down how SplitCommandLine cuts a line into arguments: blanks and control characters
 * separate them, while quotes may open anywhere, are dropped and protect the blanks inside.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace quilmo {
namespace {

TEST(CommandLineTest, SplitsAtBlanksWithQuotesAnywhere) {
  using Args = std::vector<std::string>;
  // The last literal is split after \x01 because the c of "ctl" would be read as another hex
  // digit.
  const struct {
    std::string_view line;
    Args expected;
  } kCases[] = {
      {"", {}},
      {"   \t ", {}},
      {"hidden outfile=r.json", {"hidden", "outfile=r.json"}},
      {"filename=\"C:\\Scans\\page 1.jpg\"", {"filename=C:\\Scans\\page 1.jpg"}},
      {"\"filename=C:\\a b\\c.jpg\" dpi=200", {"filename=C:\\a b\\c.jpg", "dpi=200"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"x=\"\" y", {"x=", "y"}},
      {"back\\\"slash\" x", {"back\\slash", "x"}},  // a backslash escapes nothing
      {"open=\"no end", {"open=no end"}},
      {"tab\there\x01"
       "ctl",
       {"tab", "here", "ctl"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.expected);
  }
}

}  // namespace
}  // namespace quilmo
