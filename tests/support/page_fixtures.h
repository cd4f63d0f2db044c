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

// Writes the page as an RGB PNG file.
void WritePng(const std::filesystem::path& file, const Bitmap& page);

}  // namespace quilmo::test
