// A page image in memory: 24-bit RGB, rows from top to bottom, packed without padding.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/memory.h"

namespace quilmo {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, platform::LargeAllocator<uint8_t>> rgb;  // width * height * 3 bytes

  // Marks a bitmap whose pixels the caller writes all of: they are left as they come.
  struct NoFill {};

  Bitmap() = default;
  Bitmap(int w, int h, uint8_t fill = 0xFF)
      : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, fill) {}
  Bitmap(int w, int h, NoFill) : width(w), height(h) { rgb.resize(static_cast<size_t>(w) * h * 3); }
  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* Row(int y) { return rgb.data() + static_cast<size_t>(y) * width * 3; }
  const uint8_t* Row(int y) const { return rgb.data() + static_cast<size_t>(y) * width * 3; }
};

}  // namespace quilmo
