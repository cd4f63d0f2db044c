// Page images made by tests: white pages with barcodes drawn on them, and PNG files.
#pragma once

#include <filesystem>
#include <string>

#include "scan/source/bitmap.h"

namespace quilmo::test {

// A white page of `width` x `height` pixels.
Bitmap WhitePage(int width, int height);

// Draws a QR code holding `text`, `size` pixels square, with its top-left corner at (x, y).
void DrawQrCode(Bitmap& page, const std::string& text, int x, int y, int size);

// Draws a code of `format` (a zxing-cpp format name: "Code128", "EAN13", "DataMatrix" ...)
// holding `text` with its top-left corner at (x, y): `module` pixels per module, linear
// codes `height` pixels high.
void DrawBarcode(Bitmap& page, const std::string& format, const std::string& text, int x, int y,
                 int module, int height = 0);

// The page turned a quarter turn clockwise.
Bitmap Rotate90(const Bitmap& page);

// An EAN-13 code whose check digit is wrong: it is found but fails its check. Bars of
// `module` pixels, `height` pixels high, from (x, y).
void DrawEan13WithWrongCheckDigit(Bitmap& page, int x, int y, int module, int height);

// Inverts every pixel of the page (light code on a dark ground).
void Invert(Bitmap& page);

// How a scanned label differs from the drawn one: each part 0 (or 1 for `scale`) leaves
// the page as it is.
struct Wear {
  double skew_degrees = 0;    // turned about the page's middle, white coming in at the corners
  double scale = 1;           // scanned at this part of the drawn resolution (area average)
  int blur = 0;               // box blur of this radius in pixels
  int dark = 0, light = 255;  // the page's black and white become these (low contrast)
  double speckle = 0;         // this part of the pixels, at random, black or white
  bool upside_down = false;
  double tilt_degrees = 0;  // photographed tilted about the page's upright middle line by this
  int uneven = 0;           // light falling off by up to this much and back, in bands
  int motion = 0;           // blurred along the rows by this radius (the camera moved sideways)
  double ink = 1;           // grey levels raised to this power: above 1 bars grow, below thin
};

// `page` as a scanner that wears it so would deliver it (before the JPEG step).
Bitmap Worn(const Bitmap& page, const Wear& wear);

// A linear label of `format` holding `text` on a 900 x 700 page, as photographed or scanned
// worn, drawn by `seed`: a random module (2 to 4 pixels), height and place, then tilt (10 to
// 20 degrees, as photographed), skew, a lower resolution, blur, uneven light, low contrast,
// speckles and upside down each by chance, and a JPEG quality of 30 to 89.
struct WornLabel {
  Bitmap page;
  int quality = 0;
  std::string draw;  // what was drawn, for a failure's message
};
WornLabel WornLinearLabel(const std::string& format, const std::string& text, unsigned seed);

// A linear label of `format` holding `text` on a 900 x 700 page, photographed blurred, drawn
// by `seed`: a module of 2 or 3 pixels, tilted by 8 to 20 degrees, at a lower resolution,
// under uneven light, often at low contrast, blurred sideways by 1 to 3 pixels with its bars
// grown or thinned, and a JPEG quality of 30 to 79. Such labels read as another valid text
// on some seeds.
WornLabel BlurredPhotographedLabel(const std::string& format, const std::string& text,
                                   unsigned seed);

// A PDF417 label on an A4 page at 150 dpi, scanned or photographed worn, drawn by `seed`: one
// of three texts, a module of 2 to 4 pixels, a random place, then tilt (5 to 20 degrees),
// skew, a lower resolution, uneven light and low contrast each by chance, a blur of up to 2
// pixels and a JPEG quality of 30 to 79. `text` is the label's.
struct WornPdf417 {
  WornLabel label;
  std::string text;
};
WornPdf417 WornPdf417Label(unsigned seed);

// Writes the page as an RGB PNG file.
void WritePng(const std::filesystem::path& file, const Bitmap& page);

}  // namespace quilmo::test
