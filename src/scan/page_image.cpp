// Crop, the written page read back, Base64.
#include "scan/page_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/base64.h"
#include "scan/source/jpeg_codec.h"

namespace quilmo::scan {

// Cuts a rectangle out of a page onto a white canvas, and turns JPEG bytes into Base64 text.
Bitmap CopyBitmapRegion(const Bitmap& source, int left, int top, int width, int height) {
  Bitmap target(width, height, /*fill=*/0xFF);
  // A source 1700 wide with left 0 and width 1784 gives 1700 copied pixels and 84 white ones per
  // row.
  const int copy_width = std::clamp(source.width - left, 0, width);
  for (int y = 0; y < height; ++y) {
    const int sy = top + y;
    if (sy < 0 || sy >= source.height || copy_width == 0 || left < 0) continue;
    std::memcpy(target.Row(y), source.Row(sy) + static_cast<size_t>(left) * 3,
                static_cast<size_t>(copy_width) * 3);
  }
  return target;
}

std::string JpegToBase64(std::string_view jpeg) { return Base64Encode(jpeg); }

}  // namespace quilmo::scan
