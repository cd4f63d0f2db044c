// Test pages with zxing-cpp's writer and libpng.
#include "support/page_fixtures.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <png.h>

#include <stdexcept>
#include <string>

#include "platform/fs.h"

namespace quilmo::test {

Bitmap WhitePage(int width, int height) { return Bitmap(width, height, 0xFF); }

void DrawQrCode(Bitmap& page, const std::string& text, int x, int y, int size) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(0);
  const ZXing::BitMatrix matrix = writer.encode(text, 0, 0);  // one pixel per module
  const int n = matrix.width();
  const int module = size / (n + 8);  // four white modules of quiet zone on each side
  for (int py = 0; py < size && y + py < page.height; ++py) {
    for (int px = 0; px < size && x + px < page.width; ++px) {
      const int r = py / module - 4;
      const int c = px / module - 4;
      const bool black = r >= 0 && c >= 0 && r < n && c < n && matrix.get(c, r);
      uint8_t* p = page.Row(y + py) + static_cast<size_t>(x + px) * 3;
      p[0] = p[1] = p[2] = black ? 0 : 255;
    }
  }
}

void DrawBarcode(Bitmap& page, const std::string& format, const std::string& text, int x, int y,
                 int module, int height) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormatFromString(format));
  writer.setMargin(0);
  const ZXing::BitMatrix matrix = writer.encode(text, 0, 0);
  const bool linear = matrix.height() == 1;
  const int rows = linear ? height : matrix.height() * module;
  for (int py = 0; py < rows && y + py < page.height; ++py) {
    for (int px = 0; px < matrix.width() * module && x + px < page.width; ++px) {
      if (!matrix.get(px / module, linear ? 0 : py / module)) continue;
      uint8_t* p = page.Row(y + py) + static_cast<size_t>(x + px) * 3;
      p[0] = p[1] = p[2] = 0;
    }
  }
}

Bitmap Rotate90(const Bitmap& page) {
  Bitmap turned(page.height, page.width);
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* from = page.Row(y) + static_cast<size_t>(x) * 3;
      uint8_t* to = turned.Row(x) + static_cast<size_t>(page.height - 1 - y) * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return turned;
}

void DrawEan13WithWrongCheckDigit(Bitmap& page, int x, int y, int module, int height) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::EAN13);
  writer.setMargin(0);
  ZXing::BitMatrix bars = writer.encode(std::string("4006381333931"), 0, 0);
  // The check digit's seven modules (85..91) become those of a 2: R code = inverted L code.
  const char* kLCode2 = "0010011";
  for (int i = 0; i < 7; ++i) {
    const bool black = kLCode2[i] == '0';
    if (bars.get(85 + i, 0) != black) bars.flip(85 + i, 0);
  }
  for (int py = 0; py < height && y + py < page.height; ++py) {
    for (int c = 0; c < bars.width(); ++c) {
      if (!bars.get(c, 0)) continue;
      for (int k = 0; k < module; ++k) {
        uint8_t* p = page.Row(y + py) + static_cast<size_t>(x + c * module + k) * 3;
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
}

void Invert(Bitmap& page) {
  for (auto& b : page.rgb) b = static_cast<uint8_t>(255 - b);
}

void WritePng(const std::filesystem::path& file, const Bitmap& page) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(page.width);
  image.height = static_cast<png_uint_32>(page.height);
  image.format = PNG_FORMAT_RGB;
  // Made in memory, then written through the platform, which takes any path.
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, page.rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot encode " + platform::PathToUtf8(file));
  }
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, page.rgb.data(), 0, nullptr) ==
      0) {
    throw std::runtime_error("cannot encode " + platform::PathToUtf8(file));
  }
  bytes.resize(size);
  platform::WriteFileBytes(file, bytes);
}

}  // namespace quilmo::test
