/*
 * Checks how a value is looked up in "key=value" text and how a file's bytes are decoded before
 * that lookup. The lookup rules run on text in memory, once per table row and flavor; the file
 * tests go through GetConfValue, which takes a path and returns UTF-8.
 */
#include "platform/conf_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quilmo {
namespace {

constexpr auto kHub = platform::ConfFlavor::kTrimmedLines;
constexpr auto kScheduler = platform::ConfFlavor::kKeyPrefix;

// A blank before '=' belongs to the key, so "ssl =true" has no key "ssl". The flavors differ in
// trimming: kHub strips the ends of the line, while kScheduler keeps them, so a leading blank
// hides the key and a trailing one stays in the value.
TEST(ConfFileTest, LooksUpKeysByEachFlavorsRules) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view key;
    platform::ConfFlavor flavor;
    std::string_view expected;
  } kCases[] = {
      {"plain", "ssl=true\r\n", "ssl", kHub, "true"},
      {"key in capitals", "SSL=true", "ssl", kHub, "true"},
      {"value case kept", "ssl=True", "ssl", kHub, "True"},
      {"blank before =", "ssl =true", "ssl", kHub, ""},
      {"blank after = stays", "ssl= true", "ssl", kHub, " true"},
      {"line trimmed", " \ttcpport=4000\t \r\n", "tcpport", kHub, "4000"},
      {"first match wins", "tcpport=1\ntcpport=2\n", "tcpport", kHub, "1"},
      {"empty value", "tcpport=\n", "tcpport", kHub, ""},
      {"quotes removed", "password=\"se\"cret\"", "password", kHub, "secret"},
      {"= in value", "password=a=b", "password", kHub, "a=b"},
      {"no = ignored", "password\npassword=x", "password", kHub, "x"},
      {"# is no comment", "#ssl=true\nssl=no", "#ssl", kHub, "true"},
      {"CR line ends", "a=1\rb=2\r", "b", kHub, "2"},
      {"missing", "a=1", "b", kHub, ""},
      {"umlaut key folded", "GRÖßE=3", "größe", kHub, "3"},
      {"scheduler: no trim", " servicename=x", "servicename", kScheduler, ""},
      {"scheduler: value untrimmed", "servicename= x ", "servicename", kScheduler, " x "},
      {"scheduler: case", "SERVICENAME=2", "servicename", kScheduler, "2"},
      {"scheduler: blank before =", "servicename =2", "servicename", kScheduler, ""},
      {"scheduler: longer key", "servicenamePrefix=p\nservicename=n", "servicename", kScheduler,
       "n"},
      {"scheduler: quotes", "servicename=\"2\"", "servicename", kScheduler, "2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ConfValueInText(c.text, c.key, c.flavor), c.expected);
  }
}

TEST(ConfFileTest, ReadsTheFileInTheEncodingItsByteOrderMarkSelects) {
  test::TempDir dir;
  // The UTF-16 texts contain zero bytes, so their length is given: 2 bytes of mark plus 11
  // characters of 2 bytes make 24. Without it the little-endian string would end after 3 bytes. A
  // lone 0xFC is not valid UTF-8, yet must still come out as "ü".
  const struct {
    const char* name;
    std::string bytes;
  } kFiles[] = {
      {"utf8 without bom", "name=M\xc3\xbcller\r\n"},
      {"utf8 bom", "\xEF\xBB\xBFname=M\xc3\xbcller\r\n"},
      {"windows-1252", "name=M\xfcller\r\n"},
      {"utf16le bom", std::string("\xFF\xFEn\0a\0m\0e\0=\0M\0\xfc\0l\0l\0e\0r\0", 24)},
      {"utf16be bom", std::string("\xFE\xFF\0n\0a\0m\0e\0=\0M\0\xfc\0l\0l\0e\0r", 24)},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    const auto file = dir.Write("Kivo2.conf", f.bytes);
    EXPECT_EQ(platform::GetConfValue(file, "name", kHub), "M\xc3\xbcller");
  }
}

TEST(ConfFileTest, MissingOrUnreadableFileGivesEmptyText) {
  test::TempDir dir;
  // The result is the same as for a missing key or an empty value; callers cannot tell these
  // apart.
  EXPECT_EQ(platform::GetConfValue(dir / "missing.conf", "ssl", kHub), "");
  EXPECT_EQ(platform::GetConfValue(dir.path(), "ssl", kHub), "");  // a directory
}

}  // namespace
}  // namespace quilmo
