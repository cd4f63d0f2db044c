/*
 * Checks the exact bytes that WriteTextFile leaves on disk, and the error it throws when it cannot
 * write.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quilmo {
namespace {

TEST(TextFileTest, EndsEveryLineWithCrLfAndReplacesTheFile) {
  test::TempDir dir;
  const auto file = dir / "out.txt";
  platform::WriteTextFile(file, {"eins", "", "dr\xc3\xbc"});
  // An empty string still makes a line of its own, and UTF-8 bytes pass unchanged.
  EXPECT_EQ(dir.Read("out.txt"), "eins\r\n\r\ndr\xc3\xbc\r\n");
  platform::WriteTextFile(file, {"neu"});
  EXPECT_EQ(dir.Read("out.txt"), "neu\r\n");
  platform::WriteTextFile(file, {});
  EXPECT_EQ(dir.Read("out.txt"), "");
}

TEST(TextFileTest, FailureNamesTheFile) {
  test::TempDir dir;
  try {
    platform::WriteTextFile(dir / "missing" / "out.txt", {"x"});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/out.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quilmo
