// The page image: A5 crop, the written JPEG read back, Base64, and barcode reading.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"
#include "scan/source/bitmap.h"
#include "scan/source/jpeg_codec.h"

namespace ZXing {
class DecodeHints;
}

namespace quilmo::scan {

inline constexpr int kA5ThresholdWidth = 1748;
inline constexpr int kA5CropWidth = 1784;
inline constexpr int kA5CropHeight = 2480;

// A new bitmap of `width` x `height` holding the source's rectangle at (left, top); where the
// rectangle reaches past the source the pixels are white.
Bitmap CopyBitmapRegion(const Bitmap& source, int left, int top, int width, int height);

// Decodes a JPEG into packed rows of blue, green, red. Throws on a damaged JPEG.
struct BgrImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, platform::LargeAllocator<uint8_t>> pixels;
};
BgrImage DecodeJpegToBgr(std::string_view jpeg);

// Base64 of the JPEG's file bytes, one line.
std::string JpegToBase64(std::string_view jpeg);

// The reader settings of every decode: all formats, try harder, rotate and downscale, fixed
// threshold, at least two lines, up to 255 symbols, failed symbols returned.
const ZXing::DecodeHints& BarcodeReaderSettings();

// Reads the barcodes of a JPEG page with every format and the reader settings of the tool;
// light codes on a dark ground are read too, and DataMatrix and Aztec codes anywhere on the
// page. No page content ends the program. Returns the text of the last symbol. Throws
// std::runtime_error "no barcode" when none is found, "Unbekannter Fehler im Barcode" when a found
// symbol cannot be decoded, or the decoder's own message.
std::string DecodeBarcodeFromJpeg(std::string_view jpeg);

}  // namespace quilmo::scan
