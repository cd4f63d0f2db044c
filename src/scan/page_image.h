// The page image: A5 crop, the written JPEG read back, Base64.
#pragma once

#include <string>
#include <string_view>

#include "scan/source/bitmap.h"
#include "scan/source/jpeg_codec.h"

namespace quilmo::scan {

inline constexpr int kA5ThresholdWidth = 1748;
inline constexpr int kA5CropWidth = 1784;
inline constexpr int kA5CropHeight = 2480;

// A new bitmap of `width` x `height` holding the source's rectangle at (left, top); where the
// rectangle reaches past the source the pixels are white.
Bitmap CopyBitmapRegion(const Bitmap& source, int left, int top, int width, int height);

// Base64 of the JPEG's file bytes, one line.
std::string JpegToBase64(std::string_view jpeg);

}  // namespace quilmo::scan
