// Barcode reading with zxing-cpp 2.3: the tool's reader settings over the whole page, and
// the tool's own steps where they read what the library alone misses.
#include "scan/barcode_reader.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <stdexcept>

#include "platform/process.h"
#include "scan/page_image.h"

// Set by the build from the library it links: whether that build keeps its assertions (the
// one scripts/install-deps builds does not; a system's package may).
#ifndef QUILMO_ZXING_ASSERTS
#define QUILMO_ZXING_ASSERTS 1
#endif

namespace quilmo::scan {
namespace {

using ZXing::BarcodeFormat;
using ZXing::ImageView;

ZXing::ReaderOptions MakeReaderSettings() {
  ZXing::ReaderOptions options;
  options.setFormats(BarcodeFormat::Aztec | BarcodeFormat::Codabar | BarcodeFormat::Code39 |
                     BarcodeFormat::Code93 | BarcodeFormat::Code128 | BarcodeFormat::DataBar |
                     BarcodeFormat::DataBarExpanded | BarcodeFormat::DataMatrix |
                     BarcodeFormat::EAN8 | BarcodeFormat::EAN13 | BarcodeFormat::ITF |
                     BarcodeFormat::MaxiCode | BarcodeFormat::PDF417 | BarcodeFormat::QRCode |
                     BarcodeFormat::UPCA | BarcodeFormat::UPCE | BarcodeFormat::MicroQRCode);
  options.setTryHarder(true);
  options.setTryRotate(true);
  options.setTryInvert(true);
  options.setTryDownscale(true);
  options.setBinarizer(ZXing::Binarizer::FixedThreshold);
  options.setIsPure(false);
  options.setMinLineCount(2);
  options.setMaxNumberOfSymbols(255);
  options.setTryCode39ExtendedMode(false);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Marked for removal in the next major version, which is not the one this build uses.
  options.setValidateCode39CheckSum(false);
  options.setValidateITFCheckSum(false);
  options.setReturnCodabarStartEnd(false);
#pragma GCC diagnostic pop
  options.setReturnErrors(true);
  options.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Ignore);
  options.setTextMode(ZXing::TextMode::HRI);
  return options;
}

// Whether `sighting`, a symbol in error, is a part of `decoded` seen badly: its middle
// lies inside a decoded matrix code (whose finder patterns can look like a small symbol of
// another format), or a line of the same linear code, less than half its length away.
bool PartOf(const ZXing::Barcode& decoded, const ZXing::Barcode& sighting) {
  if (ZXing::BarcodeFormats(BarcodeFormat::MatrixCodes).testFlag(decoded.format())) {
    return ZXing::IsInside(ZXing::Center(sighting.position()), decoded.position());
  }
  if (decoded.format() != sighting.format()) return false;
  const auto a = decoded.position();
  const auto b = sighting.position();
  const auto d_top = maxAbsComponent(b.topLeft() - a.topLeft());
  const auto d_bottom = maxAbsComponent(b.bottomLeft() - a.topLeft());
  const auto length = maxAbsComponent(a.topLeft() - a.bottomRight());
  return std::min(d_top, d_bottom) < length / 2;
}

// `results` without the sightings in error that are parts of a decoded symbol: one symbol
// read badly once is not a second, faulty symbol.
ZXing::Barcodes WithoutBadSightings(ZXing::Barcodes results) {
  std::vector<ZXing::Barcode> decoded;
  std::copy_if(results.begin(), results.end(), std::back_inserter(decoded),
               [](const auto& r) { return !r.error(); });
  std::erase_if(results, [&](const ZXing::Barcode& r) {
    return r.error() &&
           std::any_of(decoded.begin(), decoded.end(), [&](const auto& d) { return PartOf(d, r); });
  });
  return results;
}

bool AnyInError(const ZXing::Barcodes& results) {
  return std::any_of(results.begin(), results.end(), [](const auto& r) {
    return r.error().type() != ZXing::Error::Type::None || !r.error().msg().empty();
  });
}

// The reader's order: by the top-left corner, top to bottom, then left to right.
void SortByPosition(ZXing::Barcodes& results) {
  std::stable_sort(results.begin(), results.end(), [](const auto& l, const auto& r) {
    const auto lp = l.position().topLeft();
    const auto rp = r.position().topLeft();
    return lp.y < rp.y || (lp.y == rp.y && lp.x < rp.x);
  });
}

// The library's reading of `page` with `options`, in the reader's order. Its DataMatrix
// search follows lines across the whole page (that is how it finds symbols away from the
// middle) and takes about as long as every other format together, so it runs on a second
// thread: the page's reading takes little longer than before that search was made.
ZXing::Barcodes ReadSymbols(const ImageView& page, const ZXing::ReaderOptions& options) {
  ZXing::ReaderOptions datamatrix = options;
  datamatrix.setFormats(options.formats() & BarcodeFormat::DataMatrix);
  ZXing::BarcodeFormats other_formats;
  for (const BarcodeFormat format : options.formats()) {
    if (format != BarcodeFormat::DataMatrix) other_formats |= format;
  }
  ZXing::ReaderOptions others = options;
  others.setFormats(other_formats);
  ZXing::Barcodes results;
  if (datamatrix.formats().empty() || others.formats().empty()) {
    results = ZXing::ReadBarcodes(page, options);
  } else {
    auto second =
        std::async(std::launch::async, [&] { return ZXing::ReadBarcodes(page, datamatrix); });
    results = ZXing::ReadBarcodes(page, others);
    for (auto& r : second.get()) results.push_back(std::move(r));
  }
  SortByPosition(results);
  return WithoutBadSightings(std::move(results));
}

// The library with the tool's settings.
ZXing::Barcodes ReadWithSettings(const ImageView& page) {
  return ReadSymbols(page, BarcodeReaderSettings());
}

// The inverted page, for light linear codes on a dark ground: the library's "try invert"
// inverts for matrix codes only. `grey` is inverted for the reading and back after it.
ZXing::Barcodes ReadInverted(GreyImage& grey, const ImageView& page) {
  ZXing::ReaderOptions linear = BarcodeReaderSettings();
  linear.setFormats(linear.formats() & BarcodeFormat::LinearCodes);
  auto invert = [&] {
    for (auto& byte : grey.pixels) byte = static_cast<uint8_t>(~byte);
  };
  invert();
  ZXing::Barcodes results = ReadSymbols(page, linear);
  invert();
  return results;
}

// The page with the threshold taken from each line's histogram. The fixed threshold misses
// or misreads codes on low-contrast labels and on pages scanned at 150 to 200 dpi, where a
// module's edges are grey (QR, Aztec, Code 128, EAN-8 and EAN-13 labels that the library
// alone does not read).
ZXing::Barcodes ReadWithLineHistogram(const ImageView& page) {
  ZXing::ReaderOptions histogram = BarcodeReaderSettings();
  histogram.setBinarizer(ZXing::Binarizer::GlobalHistogram);
  return ReadSymbols(page, histogram);
}

// The reading of a page: the library with the tool's settings, then the tool's own steps
// where they read what the library alone does not, each only where the one before found
// nothing (or, for the last, nothing without an error); the last counts only when it reads
// every symbol it finds.
ZXing::Barcodes ReadPage(GreyImage& grey) {
  const ImageView page(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  ZXing::Barcodes results = ReadWithSettings(page);
  if (results.empty()) results = ReadInverted(grey, page);
  if (results.empty() || AnyInError(results)) {
    ZXing::Barcodes second = ReadWithLineHistogram(page);
    if (!second.empty() && !AnyInError(second)) results = std::move(second);
  }
  return results;
}

// The answer for symbols in the reader's order, as "T" and the text, or "E" and the error
// message: no symbol is "no barcode"; a symbol in error ends the reading; else the last
// symbol's text counts.
std::string Judge(const ZXing::Barcodes& results) {
  if (results.empty()) return "Eno barcode";
  std::string text;
  for (const auto& result : results) {
    if (result.error().type() != ZXing::Error::Type::None) return "EUnbekannter Fehler im Barcode";
    if (!result.error().msg().empty()) return "E" + result.error().msg();
    text = result.text();
  }
  return "T" + text;
}

}  // namespace

const ZXing::ReaderOptions& BarcodeReaderSettings() {
  static const ZXing::ReaderOptions kOptions = MakeReaderSettings();
  return kOptions;
}

std::string DecodeBarcodeFromJpeg(std::string_view jpeg) {
  if (jpeg.empty()) throw std::runtime_error("no barcode");
  GreyImage page = DecodeJpegToGrey(jpeg);
  if (page.width <= 0 || page.height <= 0) throw std::runtime_error("no barcode");
  const auto read = [&] { return Judge(ReadPage(page)); };
  // A library build that keeps its assertions may stop the process on a page it finds odd:
  // it then reads in a copy of the process, and such a page is one without a barcode.
  const std::string answer =
      QUILMO_ZXING_ASSERTS ? platform::RunIsolated(read).value_or("Eno barcode") : read();
  if (answer.starts_with('E')) throw std::runtime_error(answer.substr(1));
  return answer.substr(1);
}

}  // namespace quilmo::scan
