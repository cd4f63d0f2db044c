// The scan tool's JPEG encoder and its one decoder (libjpeg-turbo): pages are written as
// JPEG, image-folder pages and written pages are read back.
#pragma once

#include <string>
#include <string_view>

#include "scan/source/bitmap.h"

namespace quilmo::scan {

// The JPEG quality the encoder uses for a "quality" integer: its low byte, limited to 1..100.
int JpegQuality(int quality);

// Baseline 24-bit JPEG of `image` with the encoder's default tables. Throws on failure.
std::string EncodeJpeg(const Bitmap& image, int quality);

// The order of a decoded pixel's three bytes.
enum class PixelOrder { kRgb, kBgr };

// Decodes a JPEG into packed 24-bit rows, top to bottom, in `order` (the bitmap's `rgb`
// then holds blue, green, red for kBgr). Throws std::runtime_error "JPEG: <reason>" on a
// damaged JPEG.
Bitmap DecodeJpeg(std::string_view jpeg, PixelOrder order = PixelOrder::kRgb);

// A page's luminance, one byte a pixel, rows top to bottom, packed.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, platform::LargeAllocator<uint8_t>> pixels;
};

// Decodes a JPEG into its luminance (the JPEG's own Y channel: no colour is computed, and the
// page takes a third of the memory of its colours). Throws as DecodeJpeg does.
GreyImage DecodeJpegToGrey(std::string_view jpeg);

}  // namespace quilmo::scan
