// zbar's image scanner over a grey page for linear formats, behind an interface of the
// tool's own (zbar's C++ headers and zxing-cpp's do not go into one file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quilmo::scan {

// The linear formats that zbar reads.
enum class ZbarFormat { kEan8, kUpcE, kUpcA, kEan13, kItf, kCodabar, kCode39, kCode93, kCode128 };

// One symbol as zbar reports it: its format, its text as zbar gives it, on how many scan
// lines zbar decoded that same text, the box around the points where it did, whether it was
// read along the columns (a label turned a quarter turn) and whether it is a GS1 symbol.
struct ZbarSymbol {
  ZbarFormat format;
  std::string text;
  int lines = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool along_columns = false;
  bool gs1 = false;
};

// The symbols of `formats` that zbar finds on the `width` x `height` grey page `pixels` (one
// byte a pixel, rows one after the other), along every row and every column; an Interleaved
// 2 of 5 symbol has at least `itf_min_length` digits.
std::vector<ZbarSymbol> ScanWithZbar(const uint8_t* pixels, int width, int height,
                                     const std::vector<ZbarFormat>& formats, int itf_min_length);

}  // namespace quilmo::scan
