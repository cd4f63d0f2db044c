/*
 * Checks the page helpers between scanner and result: cutting a region out of a bitmap, bringing a
 * quality into range, and the way from bitmap to JPEG to base64 and back.
 */
#include "scan/page_image.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "support/page_fixtures.h"

namespace quilmo::scan {
namespace {

TEST(PageImageTest, CopyRegionFillsWhitePastThePage) {
  Bitmap page(4, 3, 0);
  page.Row(1)[3] = 77;  // pixel (1,1), red
  // The region starts at (1,1), so only its first three columns and two rows lie on the 4 by 3
  // page.
  const Bitmap region = CopyBitmapRegion(page, 1, 1, 5, 4);
  ASSERT_EQ(region.width, 5);
  ASSERT_EQ(region.height, 4);
  EXPECT_EQ(region.Row(0)[0], 77);
  EXPECT_EQ(region.Row(0)[3 * 2], 0);    // inside the page
  EXPECT_EQ(region.Row(0)[3 * 3], 255);  // right of the page
  EXPECT_EQ(region.Row(2)[0], 255);      // below the page
}

TEST(PageImageTest, QualityIsTheLowByteWithinOneToHundred) {
  // 300 is 0x12C, whose low byte is 44; -1 gives 255, capped at 100; 256 gives 0, raised to 1.
  const struct {
    int quality;
    int used;
  } kCases[] = {{50, 50}, {0, 1}, {255, 100}, {300, 44}, {100, 100}, {-1, 100}, {256, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(JpegQuality(c.quality), c.used);
  }
}

TEST(PageImageTest, JpegIsBaselineOfThePageSize) {
  Bitmap page = test::WhitePage(300, 200);
  const std::string jpeg = EncodeJpeg(page, 50);
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos);  // baseline frame
  EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos);  // not progressive
  const Bitmap back = DecodeJpeg(jpeg);
  EXPECT_EQ(back.width, 300);
  EXPECT_EQ(back.height, 200);
  EXPECT_EQ(Base64Decode(JpegToBase64(jpeg)), jpeg);
  EXPECT_LT(EncodeJpeg(page, 5).size(), EncodeJpeg(page, 95).size());
  EXPECT_THROW(DecodeJpeg("not a jpeg"), std::runtime_error);
}

}  // namespace
}  // namespace quilmo::scan
