// The image-folder source's files: PNG, JPEG and binary PNM, whole or damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/fs.h"
#include "scan/source/jpeg_codec.h"
#include "scan/source/source_manager.h"
#include "support/page_fixtures.h"
#include "support/scratch_dir.h"

namespace quilmo::scan {
namespace {

// A PNM file's bytes: `header`, then `pixels` bytes counting up from 0.
std::string Pnm(const std::string& header, size_t pixels) {
  std::string bytes = header;
  // The largest case has 30 bytes, so the wrap at 251 is not reached and byte i simply holds i.
  for (size_t i = 0; i < pixels; ++i) bytes.push_back(static_cast<char>(i % 251));
  return bytes;
}

TEST(ImageFolderTest, PagesOfEveryFormatAndTheirFaults) {
  platform::test::ScratchDir dir;
  Bitmap red(3, 2);
  // Clears green and blue; red keeps the 255 of a new bitmap's white.
  for (size_t i = 0; i < red.rgb.size(); i += 3) red.rgb[i + 1] = red.rgb[i + 2] = 0;
  test::WritePng(dir / "seite.png", red);
  platform::WriteFileBytes(dir / "seite.jpg", EncodeJpeg(test::WhitePage(16, 8), 90));
  // A 4 by 2 colour page needs 24 bytes: 23 fail, and the surplus of 30 is ignored. Gray needs 8,
  // so 7 fail. A maximum of 100 is scaled to 255 rounding down: 1 becomes 2 (2.55) and 2 becomes 5
  // (5.1). The 65535 case has all its 6 bytes for one pixel, so it is the sample depth that is
  // refused.
  const struct {
    const char* name;
    std::string bytes;  // empty: the file is written above
    int width;
    int height;
    std::vector<uint8_t> first_pixel;  // empty: the load fails
  } kCases[] = {
      {"seite.png", "", 3, 2, {255, 0, 0}},
      {"seite.jpg", "", 16, 8, {255, 255, 255}},
      {"rgb.ppm", Pnm("P6\n4 2\n255\n", 24), 4, 2, {0, 1, 2}},
      {"kommentar.ppm", Pnm("P6\n# vom Scanner\n4 2 # Breite Höhe\n255\n", 24), 4, 2, {0, 1, 2}},
      {"mehr als die Seite.ppm", Pnm("P6 4 2 255\n", 30), 4, 2, {0, 1, 2}},
      {"hundert.ppm", Pnm("P6\n2 1\n100\n", 6), 2, 1, {0, 2, 5}},
      {"grau.pgm", Pnm("P5\n2 1\n255\n", 2), 2, 1, {0, 0, 0}},
      {"kurz.ppm", Pnm("P6\n4 2\n255\n", 23), 0, 0, {}},
      {"kurz grau.pgm", Pnm("P5\n4 2\n255\n", 7), 0, 0, {}},
      {"kaputt.ppm", "P6\nvier zwei\n255\n", 0, 0, {}},
      {"tief.ppm", Pnm("P6\n1 1\n65535\n", 6), 0, 0, {}},
      {"kein Bild.ppm", "Hallo", 0, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) platform::WriteFileBytes(dir / c.name, c.bytes);
    const std::string file = platform::PathToUtf8(dir / c.name);
    // Damaged files must throw and not return a partly filled page.
    if (c.first_pixel.empty()) {
      EXPECT_THROW(LoadImageFile(file), std::runtime_error);
      continue;
    }
    const Bitmap page = LoadImageFile(file);
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    // Stops the test before the next check reads three bytes from a buffer that may be shorter.
    ASSERT_EQ(page.rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    EXPECT_EQ(std::vector<uint8_t>(page.rgb.begin(), page.rgb.begin() + 3), c.first_pixel);
  }
  // A missing file fails with the same exception type as a damaged one.
  EXPECT_THROW(LoadImageFile(platform::PathToUtf8(dir / "fehlt.ppm")), std::runtime_error);
}

}  // namespace
}  // namespace quilmo::scan
