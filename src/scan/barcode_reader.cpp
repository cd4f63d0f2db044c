// Barcode reading with zxing-cpp: the tool's reader settings over the whole page, read so
// that no page content can end the program, and a closer look at the parts of the page
// where the codes stand that this library build finds only near the middle of an image.
#include "scan/barcode_reader.h"

#include <algorithm>
#include <list>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/process.h"
#include "scan/page_image.h"

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

// Set by the build from the library it links: whether that build keeps its assertions.
#ifndef QUILMO_ZXING_ASSERTS
#define QUILMO_ZXING_ASSERTS 1
#endif

namespace quilmo::scan {
namespace {

using ZXing::BarcodeFormat;
using ZXing::ImageView;

ZXing::DecodeHints MakeReaderSettings() {
  ZXing::DecodeHints hints;
  hints.setFormats(BarcodeFormat::Aztec | BarcodeFormat::Codabar | BarcodeFormat::Code39 |
                   BarcodeFormat::Code93 | BarcodeFormat::Code128 | BarcodeFormat::DataBar |
                   BarcodeFormat::DataBarExpanded | BarcodeFormat::DataMatrix |
                   BarcodeFormat::EAN8 | BarcodeFormat::EAN13 | BarcodeFormat::ITF |
                   BarcodeFormat::MaxiCode | BarcodeFormat::PDF417 | BarcodeFormat::QRCode |
                   BarcodeFormat::UPCA | BarcodeFormat::UPCE | BarcodeFormat::MicroQRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setTryDownscale(true);
  hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  hints.setIsPure(false);
  hints.setMinLineCount(2);
  hints.setMaxNumberOfSymbols(255);
  hints.setTryCode39ExtendedMode(false);
  hints.setValidateCode39CheckSum(false);
  hints.setValidateITFCheckSum(false);
  hints.setReturnCodabarStartEnd(false);
  hints.setReturnErrors(true);
  hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Ignore);
  return hints;
}

// zxing-cpp 1.4 asserts, when it compares two sightings of a linear code, that the earlier
// was seen on one scan line only, which is never so; a build that keeps its assertions
// (Debian's does) stops the process on a page where a linear code is seen twice. kAll reads
// with the settings as they are, but compares sightings itself across the downscale layers;
// kSafe also reads linear codes at most one per layer, so the library never compares two.
enum class Mode { kAll, kSafe };

// Whether a page can make the library stop the process: then the full reading runs in a
// copy of the process.
constexpr bool kLibraryAsserts = QUILMO_ZXING_ASSERTS != 0;

// `from` shrunk by `factor`: the mean of each factor x factor block of its first channel,
// in `buffer`.
ImageView Shrink(const ImageView& from, int factor, platform::LargeBytes& buffer) {
  const int width = from.width() / factor;
  const int height = from.height() / factor;
  buffer.resize(static_cast<size_t>(width) * height);
  uint8_t* d = buffer.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum = factor * factor / 2;
      for (int ty = 0; ty < factor; ++ty) {
        for (int tx = 0; tx < factor; ++tx) sum += *from.data(x * factor + tx, y * factor + ty);
      }
      *d++ = static_cast<uint8_t>(sum / (factor * factor));
    }
  }
  return ImageView(buffer.data(), width, height, ZXing::ImageFormat::Lum);
}

// The library's downscale pyramid: the page, then each layer the one before shrunk by
// `factor`, while the smaller side stays above `threshold`.
class Pyramid {
 public:
  Pyramid(const ImageView& page, int threshold, int factor) {
    layers_.push_back(page);
    while (threshold > 0 && std::min(layers_.back().width(), layers_.back().height()) > threshold) {
      layers_.push_back(Shrink(layers_.back(), factor, buffers_.emplace_back()));
    }
  }
  const std::vector<ImageView>& layers() const { return layers_; }

 private:
  std::list<platform::LargeBytes> buffers_;  // a list: the layers point into them
  std::vector<ImageView> layers_;
};

// The library's rule for two sightings of one symbol, without its assertion: the same
// format and content (or either one in error), and then for a matrix code the second's
// centre inside the first, for a linear code a line start less than half the first's
// length away.
bool SameSymbol(const ZXing::Result& a, const ZXing::Result& b) {
  if (a.format() != b.format() || !(a.bytes() == b.bytes() || a.error() || b.error())) {
    return false;
  }
  if (ZXing::BarcodeFormats(BarcodeFormat::MatrixCodes).testFlag(a.format())) {
    return ZXing::IsInside(ZXing::Center(b.position()), a.position());
  }
  const auto d_top = maxAbsComponent(b.position().topLeft() - a.position().topLeft());
  const auto d_bottom = maxAbsComponent(b.position().bottomLeft() - a.position().topLeft());
  const auto length = maxAbsComponent(a.position().topLeft() - a.position().bottomRight());
  return std::min(d_top, d_bottom) < length / 2;
}

// Adds `found` to `results` unless it is a further sighting of a symbol already there.
bool AddSymbol(ZXing::Results& results, ZXing::Result&& found) {
  if (std::any_of(results.begin(), results.end(),
                  [&](const ZXing::Result& known) { return SameSymbol(known, found); })) {
    return false;
  }
  results.push_back(std::move(found));
  return true;
}

// The reader's order within one image: by the top-left corner, top to bottom, then left
// to right.
void SortByPosition(ZXing::Results& results) {
  std::stable_sort(results.begin(), results.end(), [](const auto& l, const auto& r) {
    const auto lp = l.position().topLeft();
    const auto rp = r.position().topLeft();
    return lp.y < rp.y || (lp.y == rp.y && lp.x < rp.x);
  });
}

// Every symbol of the page with `settings`, layer by layer as "try downscale" does,
// positions in page pixels.
ZXing::Results ReadLayers(const ImageView& page, Mode mode, const ZXing::DecodeHints& settings) {
  ZXing::DecodeHints layer_hints = settings;
  layer_hints.setTryDownscale(false);
  ZXing::DecodeHints matrix_hints = layer_hints;
  matrix_hints.setFormats(settings.formats() & BarcodeFormat::MatrixCodes);
  ZXing::DecodeHints linear_hints = layer_hints;
  linear_hints.setFormats(settings.formats() & BarcodeFormat::LinearCodes);
  linear_hints.setMaxNumberOfSymbols(1);

  const Pyramid pyramid(page, settings.downscaleThreshold() * settings.tryDownscale(),
                        settings.downscaleFactor());
  ZXing::Results results;
  int max_symbols = settings.maxNumberOfSymbols();
  for (const ImageView& layer : pyramid.layers()) {
    ZXing::Results found;
    if (mode == Mode::kAll) {
      layer_hints.setMaxNumberOfSymbols(max_symbols);
      found = ZXing::ReadBarcodes(layer, layer_hints);
    } else {
      matrix_hints.setMaxNumberOfSymbols(max_symbols);
      found = ZXing::ReadBarcodes(layer, matrix_hints);
      for (auto& r : ZXing::ReadBarcodes(layer, linear_hints)) found.push_back(std::move(r));
      SortByPosition(found);
    }
    const int scale = page.width() / layer.width();
    for (auto& r : found) {
      if (scale != 1) r.setPosition(ZXing::Scale(r.position(), scale));
      if (AddSymbol(results, std::move(r))) --max_symbols;
    }
    if (max_symbols <= 0) break;
  }
  return results;
}

// A part of the page where a matrix code may stand, in page pixels (right and bottom
// exclusive).
struct Region {
  int left, top, right, bottom;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Region&) const = default;
};

// The page seen in square cells of `cell` pixels: a cell is 1 when a pixel of it is darker
// than middle grey. Pixels past the last whole cell are left out.
struct CellGrid {
  int width = 0, height = 0, cell = 0;
  std::vector<uint8_t> dark;  // row by row
  uint8_t& at(int x, int y) { return dark[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return dark[static_cast<size_t>(y) * width + x]; }
};

CellGrid DarkCells(const ImageView& page, int cell) {
  CellGrid grid{page.width() / cell, page.height() / cell, cell, {}};
  grid.dark.resize(static_cast<size_t>(grid.width) * grid.height);
  const int stride = page.pixStride();
  for (int y = 0; y < grid.height * cell; ++y) {
    const uint8_t* pixel = page.data(0, y);
    for (int cx = 0; cx < grid.width; ++cx) {
      uint8_t any = 0;
      for (int i = 0; i < cell; ++i, pixel += stride) any |= *pixel < 128;
      grid.at(cx, y / cell) |= any;
    }
  }
  return grid;
}

// `fine` seen in cells `factor` times as large.
CellGrid Coarser(const CellGrid& fine, int factor) {
  CellGrid grid{fine.width / factor, fine.height / factor, fine.cell * factor, {}};
  grid.dark.resize(static_cast<size_t>(grid.width) * grid.height);
  for (int y = 0; y < grid.height * factor; ++y) {
    for (int x = 0; x < grid.width * factor; ++x) grid.at(x / factor, y / factor) |= fine.at(x, y);
  }
  return grid;
}

// `grid` with every cell dark that has a dark cell within `reach` cells of it along its row
// (`along_rows`) or its column.
CellGrid Grown(const CellGrid& grid, int reach, bool along_rows) {
  CellGrid grown = grid;
  const int length = along_rows ? grid.width : grid.height;
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width; ++x) {
      const int at = along_rows ? x : y;
      uint8_t any = 0;
      for (int d = std::max(0, at - reach); d <= std::min(length - 1, at + reach); ++d) {
        any |= along_rows ? grid.at(d, y) : grid.at(x, d);
      }
      grown.at(x, y) = any;
    }
  }
  return grown;
}

// The regions that the connected groups of dark cells cover, where dark cells up to
// `reach` cells apart belong together, so that the light modules between dark ones do not
// split a symbol.
std::vector<Region> DarkRegions(const CellGrid& cells, int reach) {
  CellGrid grid = Grown(Grown(cells, reach, /*along_rows=*/true), reach, /*along_rows=*/false);
  const int w = grid.width;
  const int h = grid.height;
  // Each connected group, its cells cleared as it is walked.
  std::vector<Region> regions;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (!grid.dark[static_cast<size_t>(start)]) continue;
    Region r{w, h, 0, 0};
    grid.dark[static_cast<size_t>(start)] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % w;
      const int y = at / w;
      r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
           std::max(r.bottom, y + 1)};
      const int next[] = {x > 0 ? at - 1 : -1, x + 1 < w ? at + 1 : -1, y > 0 ? at - w : -1,
                          y + 1 < h ? at + w : -1};
      for (const int n : next) {
        if (n >= 0 && grid.dark[static_cast<size_t>(n)]) {
          grid.dark[static_cast<size_t>(n)] = 0;
          stack.push_back(n);
        }
      }
    }
    const int c = grid.cell;
    regions.push_back({r.left * c, r.top * c, r.right * c, r.bottom * c});
  }
  return regions;
}

// This library build looks for DataMatrix and Aztec codes only along the lines through the
// middle of an image, from its edges inwards (its search of other lines needs a compiler
// feature the build was made without). So, when the page gave nothing, every dark blob of
// the page that has a matrix code's shape is read on its own: cut out with a white margin
// around it, its middle in the middle of the cut-out, where the search looks. Blobs are
// found in cells of 4 and of 16 pixels, so that the modules of small and of large symbols
// hold together. On a page without such a code this costs one pass over the pixels and a
// reading of each blob of a symbol's shape (text lines are too long for one).
ZXing::Results SearchMatrixCodes(const ImageView& page) {
  constexpr int kSmallestSide = 32;  // 8 modules of 4 pixels
  constexpr int kLongestCut = 480;   // a larger cut-out is read shrunk
  ZXing::DecodeHints hints = BarcodeReaderSettings();
  hints.setFormats(BarcodeFormat::DataMatrix | BarcodeFormat::Aztec);
  hints.setTryDownscale(false);

  const CellGrid fine = DarkCells(page, /*cell=*/4);
  const CellGrid coarse = Coarser(fine, /*factor=*/4);
  std::vector<Region> candidates;
  for (const CellGrid* grid : {&fine, &coarse}) {
    for (const Region& r : DarkRegions(*grid, /*reach=*/1)) {
      const int shorter = std::min(r.width(), r.height());
      // Symbols are square, or rectangles at most three times as long as high.
      if (shorter < kSmallestSide || std::max(r.width(), r.height()) > 3 * shorter) continue;
      if (std::find(candidates.begin(), candidates.end(), r) == candidates.end()) {
        candidates.push_back(r);
      }
    }
  }
  ZXing::Results results;
  platform::LargeBytes buffer;
  for (const Region& r : candidates) {
    // A square cut-out around the blob's middle, half as large again and a margin more.
    const int side = std::max(r.width(), r.height()) * 3 / 2 + 32;
    const int left = std::max(0, (r.left + r.right - side) / 2);
    const int top = std::max(0, (r.top + r.bottom - side) / 2);
    const ImageView cut = page.cropped(left, top, side, side);
    const int factor = std::max(1, (side + kLongestCut - 1) / kLongestCut);
    const ImageView view = factor == 1 ? cut : Shrink(cut, factor, buffer);
    for (auto& found : ZXing::ReadBarcodes(view, hints)) {
      auto position = found.position();
      for (auto& p : position) p = factor * p + ZXing::PointI(left, top);
      found.setPosition(position);
      AddSymbol(results, std::move(found));
    }
  }
  SortByPosition(results);
  return results;
}

bool AnyInError(const ZXing::Results& results) {
  return std::any_of(results.begin(), results.end(), [](const auto& r) {
    return r.error().type() != ZXing::Error::Type::None || !r.error().msg().empty();
  });
}

// The answer for symbols in the reader's order, as "T" and the text, or "E" and the error
// message: no symbol is "no barcode"; a symbol in error ends the reading; else the last
// symbol's text counts.
std::string Judge(const ZXing::Results& results) {
  if (results.empty()) return "Eno barcode";
  std::string text;
  for (const auto& result : results) {
    if (result.error().type() != ZXing::Error::Type::None) return "EUnbekannter Fehler im Barcode";
    if (!result.error().msg().empty()) return "E" + result.error().msg();
    text = result.text();
  }
  return "T" + text;
}

bool IsLinear(const ZXing::Result& result) {
  return ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(result.format());
}

// Step 1: the whole page with the tool's settings, layer by layer.
ZXing::Results ReadWithSettings(const ImageView& page, Mode mode) {
  return ReadLayers(page, mode, BarcodeReaderSettings());
}

// Step 2, when step 1 found nothing: light symbols on a dark ground, read from the inverted
// page, which is then turned back for the steps after it.
ZXing::Results ReadInverted(BgrImage& pixels, const ImageView& page, Mode mode) {
  auto invert = [&] {
    for (auto& byte : pixels.pixels) byte = static_cast<uint8_t>(~byte);
  };
  invert();
  ZXing::Results results = ReadWithSettings(page, mode);
  invert();
  return results;
}

// Step 3, when the steps before found nothing or a symbol in error: with the fixed threshold
// this library misreads or misses some linear codes that stand turned on the page, so the
// page is read with the local-average binarizer, which counts when it reads every symbol it
// finds.
ZXing::Results ReadWithLocalThreshold(const ImageView& page, Mode mode, ZXing::Results before) {
  ZXing::DecodeHints local = BarcodeReaderSettings();
  local.setBinarizer(ZXing::Binarizer::LocalAverage);
  ZXing::Results second = ReadLayers(page, mode, local);
  return !second.empty() && !AnyInError(second) ? std::move(second) : std::move(before);
}

// The reading of a page: each step runs only when the ones before it gave no answer, and
// the last one looks for DataMatrix and Aztec codes anywhere on the page (step 4).
ZXing::Results ReadPage(BgrImage& pixels, Mode mode) {
  const ImageView page(pixels.pixels.data(), pixels.width, pixels.height, ZXing::ImageFormat::BGR);
  ZXing::Results results = ReadWithSettings(page, mode);
  if (results.empty()) results = ReadInverted(pixels, page, mode);
  if (results.empty() || AnyInError(results)) {
    results = ReadWithLocalThreshold(page, mode, std::move(results));
  }
  if (results.empty()) results = SearchMatrixCodes(page);
  return results;
}

}  // namespace

const ZXing::DecodeHints& BarcodeReaderSettings() {
  static const ZXing::DecodeHints kHints = MakeReaderSettings();
  return kHints;
}

std::string DecodeBarcodeFromJpeg(std::string_view jpeg) {
  if (jpeg.empty()) throw std::runtime_error("no barcode");
  BgrImage page = DecodeJpegToBgr(jpeg);
  if (page.width <= 0 || page.height <= 0) throw std::runtime_error("no barcode");
  std::string answer;  // "T" or "E" and more: never empty once judged
  if constexpr (!kLibraryAsserts) {
    answer = Judge(ReadPage(page, Mode::kAll));
  } else {
    // The reading that cannot stop the program comes first. It differs from the full one
    // only where a layer holds more than one linear code; so when it saw a linear code, the
    // full reading runs too, in a copy of the process, where a page that makes the library
    // stop ends only the copy, and its answer counts when it has one.
    const ZXing::Results safe = ReadPage(page, Mode::kSafe);
    if (std::any_of(safe.begin(), safe.end(), IsLinear)) {
      answer =
          platform::RunIsolated([&] { return Judge(ReadPage(page, Mode::kAll)); }).value_or("");
    }
    if (answer.empty()) answer = Judge(safe);
  }
  if (answer.starts_with('E')) throw std::runtime_error(answer.substr(1));
  return answer.substr(1);
}

}  // namespace quilmo::scan
