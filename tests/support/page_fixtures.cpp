// Test pages with zxing-cpp's writer (zint behind it, which draws every format the reader
// reads) and libpng.
#include "support/page_fixtures.h"

#include <ZXing/CreateBarcode.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace quilmo::test {

Bitmap WhitePage(int width, int height) { return Bitmap(width, height, 0xFF); }

namespace {

// The symbol of `format` holding `text` as zint draws it at one pixel a module, without quiet
// zones: a black module is 0. DataMatrix symbols are square, as scanned forms print them.
ZXing::Barcode Symbol(ZXing::BarcodeFormat format, const std::string& text) {
  const std::string options = format == ZXing::BarcodeFormat::DataMatrix ? "forceSquare" : "";
  ZXing::Barcode barcode =
      ZXing::CreateBarcodeFromText(text, ZXing::CreatorOptions(format, options));
  // Text that the format cannot hold, such as letters in an EAN-13, must stop the test here.
  // Otherwise the fixture would go on without a usable symbol.
  if (!barcode.isValid()) {
    throw std::runtime_error("zint draws no " + ZXing::ToString(format) + " of '" + text + "'");
  }
  return barcode;
}

bool Black(const ZXing::ImageView& symbol, int column, int row) {
  return *symbol.data(column, row) == 0;
}

// Pixels outside the page are dropped, so a symbol may hang over an edge without writing outside
// the buffer.
void Paint(Bitmap& page, int x, int y) {
  if (x < 0 || y < 0 || x >= page.width || y >= page.height) return;
  uint8_t* p = page.Row(y) + static_cast<size_t>(x) * 3;
  p[0] = p[1] = p[2] = 0;
}

// Whether the symbol is one row of bars (its rows below may only lengthen guard bars).
bool OneRowOfBars(ZXing::BarcodeFormat format) {
  using enum ZXing::BarcodeFormat;
  // The stacked DataBar formats are taken out because their rows differ: stretching the first row
  // over the full height would lose the others.
  return (format & AllLinear) && format != DataBarStk && format != DataBarStkOmni &&
         format != DataBarExpStk;
}

}  // namespace

// Paints the whole square, white modules included, so whatever lay under it is covered. It is
// clipped on the right and at the bottom only: x and y must not be negative.
void DrawQrCode(Bitmap& page, const std::string& text, int x, int y, int size) {
  const ZXing::Barcode barcode = Symbol(ZXing::BarcodeFormat::QRCode, text);
  const ZXing::ImageView matrix = barcode.symbol();
  const int n = matrix.width();
  // Rounded down to whole pixels: a symbol of 21 modules in a size of 300 gets 300 / 29 = 10
  // pixels a module, and the last 10 pixels stay white. The size must be at least n + 8, or the
  // module becomes 0 and the divisions below fail.
  const int module = size / (n + 8);  // four white modules of quiet zone on each side
  for (int py = 0; py < size && y + py < page.height; ++py) {
    for (int px = 0; px < size && x + px < page.width; ++px) {
      // With 10 pixels a module, pixel row 39 gives 3 - 4 = -1, still quiet zone, and pixel row 40
      // gives 0, the first row of the symbol.
      const int r = py / module - 4;
      const int c = px / module - 4;
      const bool black = r >= 0 && c >= 0 && r < n && c < n && Black(matrix, c, r);
      uint8_t* p = page.Row(y + py) + static_cast<size_t>(x + px) * 3;
      p[0] = p[1] = p[2] = black ? 0 : 255;
    }
  }
}

// Only black modules are painted, so the quiet zone is whatever the page already shows around the
// symbol.
void DrawBarcode(Bitmap& page, const std::string& format, const std::string& text, int x, int y,
                 int module, int height) {
  const ZXing::BarcodeFormat f = ZXing::BarcodeFormatFromString(format);
  const ZXing::Barcode barcode = Symbol(f, text);
  const ZXing::ImageView symbol = barcode.symbol();
  // A linear code is its first row, `height` pixels high; a stacked or matrix code is drawn
  // module by module.
  const bool linear = OneRowOfBars(barcode.format()) && height > 0;
  // A height of 0 draws a linear code from all rows of its symbol too, with any longer guard bars.
  const int rows = linear ? height : symbol.height() * module;
  for (int py = 0; py < rows && y + py < page.height; ++py) {
    for (int px = 0; px < symbol.width() * module && x + px < page.width; ++px) {
      if (Black(symbol, px / module, linear ? 0 : py / module)) Paint(page, x + px, y + py);
    }
  }
}

Bitmap Rotate90(const Bitmap& page) {
  Bitmap turned(page.height, page.width);
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* from = page.Row(y) + static_cast<size_t>(x) * 3;
      // A quarter turn clockwise: on a page 4 wide and 3 high, the top left pixel (0, 0) goes to
      // column 2 of row 0, the top right corner.
      uint8_t* to = turned.Row(x) + static_cast<size_t>(page.height - 1 - y) * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return turned;
}

// Draws a valid code and then swaps the bars of its last digit, because the writer is asked only
// for correct codes. Its check digit 1 becomes 2, so the symbol reads 4006381333932 and fails the
// checksum. Only the bottom is clipped: the page needs room for all 95 modules to the right of x.
void DrawEan13WithWrongCheckDigit(Bitmap& page, int x, int y, int module, int height) {
  const ZXing::Barcode barcode = Symbol(ZXing::BarcodeFormat::EAN13, "4006381333931");
  const ZXing::ImageView symbol = barcode.symbol();
  std::vector<bool> bars;
  for (int c = 0; c < symbol.width(); ++c) bars.push_back(Black(symbol, c, 0));
  // The check digit's seven modules (85..91) become those of a 2: R code = inverted L code.
  const char* kLCode2 = "0010011";
  // A right-hand digit is the inverse of the left-hand pattern, so each '0' becomes a bar: 0010011
  // is drawn as 1101100. The offset 85 is 3 guard, 42 left, 5 middle and 35 right modules, and
  // holds only for a symbol without quiet zones.
  for (int i = 0; i < 7; ++i) bars[85 + i] = kLCode2[i] == '0';
  for (int py = 0; py < height && y + py < page.height; ++py) {
    for (int c = 0; c < static_cast<int>(bars.size()); ++c) {
      if (!bars[c]) continue;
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

namespace {

// Turns the page about its middle, clockwise for positive degrees. The size stays the same, so
// corners that turn out of the page are lost. It works backwards from each output pixel to its
// source point, which leaves no holes and writes every pixel of the unfilled bitmap. Only the
// first channel is read, so the result is grey.
Bitmap Skewed(const Bitmap& page, double degrees) {
  Bitmap out(page.width, page.height, Bitmap::NoFill{});
  const double a = degrees * 3.14159265358979 / 180;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = page.width / 2.0, cy = page.height / 2.0;
  for (int y = 0; y < page.height; ++y) {
    uint8_t* to = out.Row(y);
    for (int x = 0; x < page.width; ++x, to += 3) {
      // The source point of (x, y), sampled bilinearly; white outside the page.
      const double sx = c * (x - cx) + s * (y - cy) + cx;
      const double sy = -s * (x - cx) + c * (y - cy) + cy;
      // Floor, not a plain cast, which would round towards zero: sx = -0.25 must give x0 = -1 and
      // fx = 0.75, a quarter white from outside and three quarters of column 0.
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      const auto at = [&](int px, int py) -> double {
        if (px < 0 || py < 0 || px >= page.width || py >= page.height) return 255;
        return page.Row(py)[static_cast<size_t>(px) * 3];
      };
      const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                       (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
      to[0] = to[1] = to[2] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return out;
}

Bitmap Scaled(const Bitmap& page, double scale) {
  // Rounded down but never below one pixel. The scale must be greater than 0.
  const int w = std::max(1, static_cast<int>(page.width * scale));
  const int h = std::max(1, static_cast<int>(page.height * scale));
  Bitmap out(w, h, Bitmap::NoFill{});
  for (int y = 0; y < h; ++y) {
    const int y0 = static_cast<int>(y / scale),
              y1 = std::max(y0 + 1, static_cast<int>((y + 1) / scale));
    for (int x = 0; x < w; ++x) {
      const int x0 = static_cast<int>(x / scale);
      // Each output pixel averages the source pixels it covers: at scale 0.5, pixel 3 takes
      // columns 6 and 7. When enlarging, the range could be empty, and the maximum keeps one
      // column in it: at scale 2, pixel 2 takes column 1.
      const int x1 = std::max(x0 + 1, static_cast<int>((x + 1) / scale));
      int sum = 0, n = 0;
      for (int sy = y0; sy < std::min(y1, page.height); ++sy) {
        for (int sx = x0; sx < std::min(x1, page.width); ++sx, ++n) {
          sum += page.Row(sy)[static_cast<size_t>(sx) * 3];
        }
      }
      uint8_t* to = out.Row(y) + static_cast<size_t>(x) * 3;
      to[0] = to[1] = to[2] = static_cast<uint8_t>(n ? sum / n : 255);
    }
  }
  return out;
}

// Box blur, first along the rows, then along the columns.
void Blur(Bitmap& page, int radius) {
  // One pass serves both directions; `px` alone knows whether i runs along a row or down a column.
  const auto pass = [&](bool rows) {
    const int lines = rows ? page.height : page.width;
    const int length = rows ? page.width : page.height;
    std::vector<int> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
      const auto px = [&](int i) -> uint8_t* {
        return rows ? page.Row(l) + static_cast<size_t>(i) * 3
                    : page.Row(i) + static_cast<size_t>(l) * 3;
      };
      // The line is copied first because the loop below writes into the page: without the copy,
      // pixels already blurred would flow into their neighbours' averages.
      for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = *px(i);
      for (int i = 0; i < length; ++i) {
        int sum = 0, n = 0;
        // At the edges the window shrinks and n with it, so borders do not darken: with radius 2,
        // pixel 0 averages three pixels and pixel 2 five.
        for (int d = std::max(0, i - radius); d <= std::min(length - 1, i + radius); ++d, ++n) {
          sum += line[static_cast<size_t>(d)];
        }
        uint8_t* p = px(i);
        p[0] = p[1] = p[2] = static_cast<uint8_t>(sum / n);
      }
    }
  };
  // The two passes together average a square: radius 2 covers 5 by 5 pixels.
  pass(true);
  pass(false);
}

// The page photographed from a camera in front of its middle, turned by `degrees` about the
// upright line through its middle: one side comes nearer and larger, the other goes smaller.
Bitmap Tilted(const Bitmap& page, double degrees) {
  const double t = degrees * std::numbers::pi / 180, c = std::cos(t), s = std::sin(t);
  const double cx = page.width / 2.0, cy = page.height / 2.0;
  const double distance = 1.5 * page.width;  // of the camera, in pixels of the page
  Bitmap out(page.width, page.height, Bitmap::NoFill{});
  for (int y = 0; y < page.height; ++y) {
    uint8_t* to = out.Row(y);
    for (int x = 0; x < page.width; ++x, to += 3) {
      // The page point that the camera sees at (x, y), sampled bilinearly.
      const double px = x - cx, py = y - cy;
      // A page point sx lies at sx * c across and sx * s further away, so it appears at px = sx *
      // c * distance / (distance + sx * s); this is that equation solved for sx. On a page 900
      // wide tilted by 20 degrees, px = 450 gives about 545, outside the page and so white, while
      // px = -450 gives about -427. The divisor must stay positive, which holds up to about 71
      // degrees.
      const double sx = px * distance / (distance * c - px * s);
      // Needs sx from the line above, as the height is scaled by the depth of that column.
      const double sy = py * (distance + sx * s) / distance;
      const double fx0 = sx + cx, fy0 = sy + cy;
      const int x0 = static_cast<int>(std::floor(fx0)), y0 = static_cast<int>(std::floor(fy0));
      const double fx = fx0 - x0, fy = fy0 - y0;
      const auto at = [&](int qx, int qy) -> double {
        if (qx < 0 || qy < 0 || qx >= page.width || qy >= page.height) return 255;
        return page.Row(qy)[static_cast<size_t>(qx) * 3];
      };
      const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                       (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
      to[0] = to[1] = to[2] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return out;
}

// Light that falls off by up to `depth` and comes back in diagonal bands 500 pixels wide,
// so that any label of a few hundred pixels lies half in the light and half in the shade.
void UnevenLight(Bitmap& page, int depth) {
  for (int y = 0; y < page.height; ++y) {
    uint8_t* p = page.Row(y);
    for (int x = 0; x < page.width; ++x, p += 3) {
      // Runs from 0 where x + y is 0 through 1 at 250 back to 0 at 500.
      const double shade = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (x + y) / 500.0);
      // A factor, so black stays black: at a depth of 170 full shade leaves a third, and white 255
      // becomes 85. A depth above 255 would make it negative.
      const double light = 1 - depth * shade / 255.0;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(std::lround(p[0] * light));
    }
  }
}

}  // namespace

// The steps build on each other. The shape changes come first, so blur, specks and smear are
// measured in pixels of the final scale. A step left at its neutral value is skipped, and `drawn`
// itself is never changed.
Bitmap Worn(const Bitmap& drawn, const Wear& wear) {
  Bitmap page = wear.skew_degrees != 0 ? Skewed(drawn, wear.skew_degrees) : drawn;
  if (wear.scale != 1) page = Scaled(page, wear.scale);
  if (wear.tilt_degrees != 0) page = Tilted(page, wear.tilt_degrees);
  if (wear.blur > 0) Blur(page, wear.blur);
  if (wear.uneven > 0) UnevenLight(page, wear.uneven);
  // Squeezes the range 0 to 255 into dark to light: with 60 and 200, black becomes 60, white 200
  // and a grey of 128 becomes 60 + 70 = 130.
  if (wear.dark != 0 || wear.light != 255) {
    for (auto& b : page.rgb)
      b = static_cast<uint8_t>(wear.dark + b * (wear.light - wear.dark) / 255);
  }
  if (wear.speckle > 0) {
    std::mt19937 random(4711);  // the same specks every time
    std::uniform_real_distribution<double> chance(0, 1);
    for (size_t i = 0; i + 2 < page.rgb.size(); i += 3) {
      // The second draw, made only for a speck, picks black or white with equal chance. At 0.01, a
      // page of 900 by 700 gets about 6300 specks.
      if (chance(random) >= wear.speckle) continue;
      page.rgb[i] = page.rgb[i + 1] = page.rgb[i + 2] = chance(random) < 0.5 ? 0 : 255;
    }
  }
  // Smears along the rows only, over 2 * motion + 1 pixels, then bends the brightness curve. With
  // motion 0 the window is the pixel itself and only the curve acts.
  if (wear.motion > 0 || wear.ink != 1) {
    std::vector<int> line(static_cast<size_t>(page.width));
    for (int y = 0; y < page.height; ++y) {
      uint8_t* row = page.Row(y);
      for (int x = 0; x < page.width; ++x) line[static_cast<size_t>(x)] = row[x * 3];
      for (int x = 0; x < page.width; ++x) {
        int sum = 0, n = 0;
        for (int d = std::max(0, x - wear.motion); d <= std::min(page.width - 1, x + wear.motion);
             ++d, ++n) {
          sum += line[static_cast<size_t>(d)];
        }
        // Black and white keep their values for any positive ink; greys in between move. Above 1
        // they get darker and bars look wider, below 1 lighter: an ink of 0.5 turns 64 into about
        // 128.
        const double v = 255.0 * std::pow(sum / (255.0 * n), wear.ink);
        row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<uint8_t>(std::lround(v));
      }
    }
  }
  if (wear.upside_down) page = Rotate90(Rotate90(page));
  return page;
}

// All choices come from one generator in the order of the calls. A draw added, removed or moved
// changes the later values for every seed, so labels that tests know by seed would become
// different ones.
WornLabel WornLinearLabel(const std::string& format, const std::string& text, unsigned seed) {
  std::mt19937 random(seed);
  const auto between = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const auto chance = [&](double p) { return between(0, 1) < p; };
  Bitmap page = WhitePage(900, 700);
  const int module = 2 + static_cast<int>(random() % 3);
  // At most 179, and y is at most 399, so the bars end by row 578 of 700 before any wear.
  const int height = 60 + static_cast<int>(random() % 120);
  const int x = 80 + static_cast<int>(random() % 60), y = 200 + static_cast<int>(random() % 200);
  DrawBarcode(page, format, text, x, y, module, height);
  Wear wear;
  if (chance(0.6)) wear.tilt_degrees = (chance(0.5) ? 1 : -1) * between(10, 20);
  if (chance(0.4)) wear.skew_degrees = between(-12, 12);
  if (chance(0.5)) wear.scale = between(0.5, 1);
  wear.blur = static_cast<int>(random() % 4);
  // From 60 to 229, below 255, so even the deepest shade leaves some light.
  if (chance(0.6)) wear.uneven = 60 + static_cast<int>(random() % 170);
  if (chance(0.4)) {
    wear.dark = static_cast<int>(random() % 90);
    // At least 160 against a dark of at most 89, which keeps 71 or more levels between bars and
    // paper.
    wear.light = 160 + static_cast<int>(random() % 96);
  }
  if (chance(0.2)) wear.speckle = between(0, 0.01);
  wear.upside_down = chance(0.25);
  // Not applied to the page here: it is handed back with the label for the caller to use.
  const int quality = 30 + static_cast<int>(random() % 60);
  char draw[300];
  // Spells out the drawn values so that a label that fails can be described and drawn again. The
  // text is cut to fit the buffer.
  std::snprintf(draw, sizeof draw,
                "%s at %d,%d module %d height %d; tilt %.1f skew %.1f scale %.2f blur %d "
                "uneven %d dark %d light %d speckle %.3f upside down %d; quality %d",
                format.c_str(), x, y, module, height, wear.tilt_degrees, wear.skew_degrees,
                wear.scale, wear.blur, wear.uneven, wear.dark, wear.light, wear.speckle,
                wear.upside_down, quality);
  return {Worn(page, wear), quality, draw};
}

// Unlike WornLinearLabel, this always tilts, shades and smears, and uses motion and ink in place
// of the box blur, skew and specks.
WornLabel BlurredPhotographedLabel(const std::string& format, const std::string& text,
                                   unsigned seed) {
  std::mt19937 random(seed);
  const auto between = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  Bitmap page = WhitePage(900, 700);
  const int module = 2 + static_cast<int>(random() % 2);
  const int height = 60 + static_cast<int>(random() % 100);
  const int x = 80 + static_cast<int>(random() % 60);
  const int y = 200 + static_cast<int>(random() % 200);
  DrawBarcode(page, format, text, x, y, module, height);
  Wear wear;
  // Drawn in a statement of its own: C++ does not fix which factor of a product is evaluated
  // first, and the order of draws decides the label.
  const double side = random() % 2 ? 1 : -1;
  wear.tilt_degrees = side * between(8, 20);
  wear.scale = between(0.5, 1);
  wear.uneven = 60 + static_cast<int>(random() % 170);
  if (random() % 2) {
    wear.dark = static_cast<int>(random() % 90);
    wear.light = 160 + static_cast<int>(random() % 96);
  }
  const int quality = 30 + static_cast<int>(random() % 50);
  // A window of 3 to 7 pixels, while a module is 2 or 3 pixels wide before scaling, so narrow bars
  // run into their gaps.
  wear.motion = 1 + static_cast<int>(random() % 3);
  wear.ink = between(0.4, 1.6);
  char draw[300];
  std::snprintf(draw, sizeof draw,
                "%s at %d,%d module %d height %d; tilt %.1f scale %.2f uneven %d dark %d light "
                "%d motion %d ink %.2f; quality %d",
                format.c_str(), x, y, module, height, wear.tilt_degrees, wear.scale, wear.uneven,
                wear.dark, wear.light, wear.motion, wear.ink, quality);
  return {Worn(page, wear), quality, draw};
}

WornPdf417 WornPdf417Label(unsigned seed) {
  std::mt19937 random(seed);
  const auto between = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const char* const kTexts[] = {"Versichertenkarte 4711 Muster",
                                "Medikationsplan 1 Patient 0815 Rezept Dosierung 1-0-1",
                                "12345678901234567890"};
  // Returned beside the label, so that the caller can compare what was read with what was drawn.
  const std::string text = kTexts[random() % 3];
  Bitmap page = WhitePage(1240, 1754);
  const int module = 2 + static_cast<int>(random() % 3);
  const int x = 100 + static_cast<int>(random() % 400);
  const int y = 100 + static_cast<int>(random() % 1200);
  // No bar height is given: PDF417 is not a single row of bars, so every row is drawn module by
  // module.
  DrawBarcode(page, "PDF417", text, x, y, module);
  Wear wear;
  if (random() % 2) {
    const double side = random() % 2 ? 1 : -1;
    wear.tilt_degrees = side * between(5, 20);
  }
  if (random() % 2) wear.skew_degrees = between(-10, 10);
  if (random() % 2) wear.scale = between(0.6, 1);
  wear.blur = static_cast<int>(random() % 3);
  if (random() % 2) wear.uneven = 60 + static_cast<int>(random() % 170);
  if (random() % 2) {
    wear.dark = static_cast<int>(random() % 90);
    wear.light = 160 + static_cast<int>(random() % 96);
  }
  const int quality = 30 + static_cast<int>(random() % 50);
  char draw[300];
  std::snprintf(draw, sizeof draw,
                "PDF417 '%s' at %d,%d module %d; tilt %.1f skew %.1f scale %.2f blur %d uneven %d "
                "dark %d light %d; quality %d",
                text.c_str(), x, y, module, wear.tilt_degrees, wear.skew_degrees, wear.scale,
                wear.blur, wear.uneven, wear.dark, wear.light, quality);
  return {{Worn(page, wear), quality, draw}, text};
}

void WritePng(const std::filesystem::path& file, const Bitmap& page) {
  // Zeroed because libpng expects the fields not set below to be empty at the start.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(page.width);
  image.height = static_cast<png_uint_32>(page.height);
  image.format = PNG_FORMAT_RGB;
  // Made in memory, then written through the platform, which takes any path.
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed, which the second call then fills. The
  // row stride of 0 tells libpng that rows follow each other without padding, as they must in
  // `rgb`.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, page.rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot encode " + platform::PathToUtf8(file));
  }
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, page.rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot encode " + platform::PathToUtf8(file));
  }
  // The second call sets `size` to the bytes really written, so no padding reaches the file.
  bytes.resize(size);
  platform::WriteFileBytes(file, bytes);
}

}  // namespace quilmo::test
