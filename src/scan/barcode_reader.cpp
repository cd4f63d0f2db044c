// Barcode reading with zxing-cpp 3.1: the tool's reader settings over the whole page, and
// the tool's own steps where they read what the library alone misses, zbar among them.
#include "scan/barcode_reader.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "scan/page_image.h"
#include "scan/zbar_scan.h"

// Set by the build from the library it links: whether that build keeps its assertions (the
// one scripts/install-deps builds does not; a system's package may).
#ifndef QUILMO_ZXING_ASSERTS
#define QUILMO_ZXING_ASSERTS 1
#endif

namespace quilmo::scan {
namespace {

using ZXing::BarcodeFormat;
using ZXing::ImageView;

// A symbol's box, middle and inside, from its four corners (the library keeps its own
// helpers for these to itself).
ZXing::Position BoundingBox(const ZXing::Position& q) {
  const auto [min_x, max_x] = std::minmax({q[0].x, q[1].x, q[2].x, q[3].x});
  const auto [min_y, max_y] = std::minmax({q[0].y, q[1].y, q[2].y, q[3].y});
  return {ZXing::PointI{min_x, min_y}, {max_x, min_y}, {max_x, max_y}, {min_x, max_y}};
}

ZXing::PointI Center(const ZXing::Position& q) { return (q[0] + q[1] + q[2] + q[3]) / 4; }

// Whether `p` lies on the same side of every edge of `q`.
bool IsInside(const ZXing::PointI& p, const ZXing::Position& q) {
  int pos = 0, neg = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    (ZXing::cross(p - q[i], q[(i + 1) % q.size()] - q[i]) < 0 ? neg : pos)++;
  }
  return pos == 0 || neg == 0;
}

// The settings' 17 formats, each with its name and the formats of zxing-cpp 3.1 that read
// it as the settings mean it: Code 39 in its standard form (extended mode off), DataBar
// omnidirectional and stacked (not Limited, which the settings leave out), DataBar Expanded
// with its stacked form, QR codes of both models (not the rectangular Micro QR), PDF417 with
// its compact form (the library's name for its PDF417 reader without the MicroPDF417 one,
// which the settings leave out and which takes seven times as long as the PDF417 search on a
// page). The library's Aztec reads runes too, as it always did.
struct SettingsFormatRow {
  std::string_view name;
  BarcodeFormat format;  // the one that stands for the row
  BarcodeFormat read_as[3];
};
constexpr SettingsFormatRow kSettingsFormats[] = {
    {"Aztec", BarcodeFormat::Aztec, {BarcodeFormat::Aztec}},
    {"Codabar", BarcodeFormat::Codabar, {BarcodeFormat::Codabar}},
    {"Code 39", BarcodeFormat::Code39, {BarcodeFormat::Code39Std}},
    {"Code 93", BarcodeFormat::Code93, {BarcodeFormat::Code93}},
    {"Code 128", BarcodeFormat::Code128, {BarcodeFormat::Code128}},
    {"DataBar",
     BarcodeFormat::DataBar,
     {BarcodeFormat::DataBarOmni, BarcodeFormat::DataBarStk, BarcodeFormat::DataBarStkOmni}},
    {"DataBar Expanded",
     BarcodeFormat::DataBarExp,
     {BarcodeFormat::DataBarExp, BarcodeFormat::DataBarExpStk}},
    {"DataMatrix", BarcodeFormat::DataMatrix, {BarcodeFormat::DataMatrix}},
    {"EAN-8", BarcodeFormat::EAN8, {BarcodeFormat::EAN8}},
    {"EAN-13", BarcodeFormat::EAN13, {BarcodeFormat::EAN13}},
    {"ITF", BarcodeFormat::ITF, {BarcodeFormat::ITF}},
    {"MaxiCode", BarcodeFormat::MaxiCode, {BarcodeFormat::MaxiCode}},
    {"PDF417", BarcodeFormat::PDF417, {BarcodeFormat::CompactPDF417}},
    {"QR Code", BarcodeFormat::QRCode, {BarcodeFormat::QRCodeModel1, BarcodeFormat::QRCodeModel2}},
    {"UPC-A", BarcodeFormat::UPCA, {BarcodeFormat::UPCA}},
    {"UPC-E", BarcodeFormat::UPCE, {BarcodeFormat::UPCE}},
    {"Micro QR Code", BarcodeFormat::MicroQRCode, {BarcodeFormat::MicroQRCode}},
};

const SettingsFormatRow* RowOf(BarcodeFormat format) {
  for (const auto& row : kSettingsFormats) {
    if (format == row.format) return &row;
    for (const BarcodeFormat f : row.read_as) {
      if (f != BarcodeFormat::None && format <= f) return &row;
    }
  }
  return nullptr;
}

// Whether `options` read the settings' format `format`.
bool Reads(const ZXing::ReaderOptions& options, BarcodeFormat format) {
  return std::any_of(options.formats().begin(), options.formats().end(),
                     [&](BarcodeFormat f) { return SettingsFormat(f) == format; });
}

// The formats of `options` whose settings' format `keep` takes.
ZXing::BarcodeFormats FormatsWhere(const ZXing::ReaderOptions& options,
                                   const std::function<bool(BarcodeFormat)>& keep) {
  std::vector<BarcodeFormat> formats;
  for (const BarcodeFormat f : options.formats()) {
    if (keep(SettingsFormat(f))) formats.push_back(f);
  }
  return ZXing::BarcodeFormats(std::move(formats));
}

ZXing::ReaderOptions MakeReaderSettings() {
  std::vector<BarcodeFormat> formats;
  for (const auto& row : kSettingsFormats) {
    for (const BarcodeFormat f : row.read_as) {
      if (f != BarcodeFormat::None) formats.push_back(f);
    }
  }
  ZXing::ReaderOptions options;
  options.setFormats(ZXing::BarcodeFormats(std::move(formats)));
  options.setTryHarder(true);
  options.setTryRotate(true);
  options.setTryInvert(true);
  options.setTryDownscale(true);
  options.setBinarizer(ZXing::Binarizer::FixedThreshold);
  options.setIsPure(false);
  options.setMinLineCount(2);
  options.setMaxNumberOfSymbols(255);
  // Code 39 extended mode off is the format Code39Std above; no optional check digit of
  // Code 39 or ITF is validated; Codabar's start and end characters go in SettingsText.
  options.setValidateOptionalChecksum(false);
  options.setReturnErrors(true);
  options.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Ignore);
  options.setTextMode(ZXing::TextMode::HRI);
  return options;
}

// One symbol as a reading saw it: where, which format, and its text or the error it was
// read with; which reading saw it (the library's binarizer as Kind gives it, none for zbar),
// and on the inverted page or not. `disputed` marks one whose sightings disagreed and stayed
// so on a second look; `confirmed` one that a second, independent reading read alike.
struct Sighting {
  ZXing::Position position;
  BarcodeFormat format = BarcodeFormat::None;
  std::string text;
  ZXing::Error error;
  std::optional<ZXing::Binarizer> binarizer;
  bool inverted = false;
  bool along_columns = false;  // zbar read it along the page's columns
  int lines = 0;               // of a linear code, the library's scan lines that read it alike
  bool rune = false;           // an Aztec rune: a bull's eye and one byte
  bool no_margin = false;      // decoded with all of its error correction used up
  bool disputed = false;
  bool confirmed = false;

  bool Decoded() const { return !error && error.msg().empty(); }
};
using Reading = std::vector<Sighting>;

bool IsMatrix(BarcodeFormat format) { return format & BarcodeFormat::AllMatrix; }

// EAN-8, EAN-13, UPC-A and UPC-E share their bars' patterns: a worn label of one is read as
// another as easily as with a wrong digit.
bool SameFamily(BarcodeFormat a, BarcodeFormat b) {
  const auto ean_upc = [](BarcodeFormat f) { return Symbology(f) == BarcodeFormat::EANUPC; };
  return a == b || (ean_upc(a) && ean_upc(b));
}

// The longer side of the box around a position, in pixels.
int Extent(const ZXing::Position& p) {
  const auto box = BoundingBox(p);
  return std::max(box.bottomRight().x - box.topLeft().x, box.bottomRight().y - box.topLeft().y);
}

// Whether a symbol in error seen inside a decoded matrix code is that code read badly: its
// finder patterns can look like a small symbol of another format.
bool InsideMatrixCode(const Sighting& decoded, const Sighting& sighting) {
  return IsMatrix(decoded.format) && !sighting.Decoded() &&
         IsInside(Center(sighting.position), decoded.position);
}

// Whether `other` is a second sighting of the symbol `decoded`: a format of its family with
// its middle less than half the symbol's length from the symbol's middle (another line of the
// same linear code, or the same place read twice).
bool SameSymbol(const Sighting& decoded, const Sighting& other) {
  if (!SameFamily(decoded.format, other.format)) return false;
  const int distance = ZXing::maxAbsComponent(Center(decoded.position) - Center(other.position));
  return distance < std::max(Extent(decoded.position), 8) / 2;
}

// Whether the two sightings of one symbol disagree: one decoded beside one in error, or two
// different texts. A matrix code is read by its error correction as a whole, so a sighting in
// error inside it is not a disagreement (see InsideMatrixCode).
bool Disagree(const Sighting& decoded, const Sighting& other) {
  if (!other.Decoded()) return !IsMatrix(decoded.format);
  return other.text != decoded.text;
}

// How a binarizer reads `format`: the local average reads linear codes line by line with the
// line's histogram, exactly as the histogram binarizer does, so for them the two are one
// reading, not two.
ZXing::Binarizer Kind(ZXing::Binarizer binarizer, BarcodeFormat format) {
  return binarizer == ZXing::Binarizer::LocalAverage && !IsMatrix(format)
             ? ZXing::Binarizer::GlobalHistogram
             : binarizer;
}

// The library's results as the settings read them: each in its settings' format, with the
// settings' text.
Reading ToReading(const ZXing::Barcodes& results, const ZXing::ReaderOptions& options) {
  Reading reading;
  for (const auto& r : results) {
    const SettingsRead read = SettingsText(r, options);
    reading.push_back(
        {r.position(), read.format, read.text, r.error(), Kind(options.binarizer(), read.format)});
    reading.back().lines = r.lineCount();
    // The library reports a rune as Aztec, with the symbology identifier of one.
    reading.back().rune = r.symbologyIdentifier() == "]zC";
    // The part of the error correction left unused, from 0 to 1, where the library says.
    const std::string unused = r.extra(ZXing::BarcodeExtra::UEC);
    reading.back().no_margin = !unused.empty() && std::strtod(unused.c_str(), nullptr) <= 0;
  }
  return reading;
}

// The texts that the readings of the page region `region` with `binarizer` decode, for the
// formats of `group`.
std::vector<std::string> TextsInRegion(const ImageView& region, const ZXing::ReaderOptions& options,
                                       ZXing::Binarizer binarizer, const Reading& group) {
  ZXing::BarcodeFormats formats = FormatsWhere(options, [&](BarcodeFormat f) {
    return std::any_of(group.begin(), group.end(),
                       [&](const Sighting& s) { return SameFamily(s.format, f); });
  });
  if (formats.empty()) return {};  // no formats would be every format to the library
  ZXing::ReaderOptions again = options;
  again.setFormats(std::move(formats));
  again.setBinarizer(binarizer);
  std::vector<std::string> texts;
  for (const auto& r : ZXing::ReadBarcodes(region, again)) {
    if (!r.error() && r.error().msg().empty()) texts.push_back(SettingsText(r, again).text);
  }
  return texts;
}

// A rectangle of the page in pixels, right and bottom outside it.
struct Area {
  int left, top, right, bottom;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The box around the positions of the sightings of `group`.
Area BoxAround(const Reading& group) {
  Area area{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const auto& s : group) {
    const auto box = BoundingBox(s.position);
    area.left = std::min(area.left, box.topLeft().x);
    area.top = std::min(area.top, box.topLeft().y);
    area.right = std::max(area.right, box.bottomRight().x);
    area.bottom = std::max(area.bottom, box.bottomRight().y);
  }
  return area;
}

// The part of `page` that `area`, widened by `margin` on every side, covers, and that area.
std::pair<ImageView, Area> Around(const ImageView& page, Area area, int margin) {
  area = {std::clamp(area.left - margin, 0, page.width()),
          std::clamp(area.top - margin, 0, page.height()),
          std::clamp(area.right + margin, 0, page.width()),
          std::clamp(area.bottom + margin, 0, page.height())};
  return {page.cropped(area.left, area.top, area.width(), area.height()), area};
}

// The sightings of one symbol that disagree, `group` (read with the binarizer of `options`),
// settled by reading the symbol's region of `page` again with each binarizer that reads its
// format differently: a text is taken when every second reading that decodes anything there
// decodes that text alone, and one reading besides gives it too (the first, or another
// second one). Otherwise the symbol is disputed, which fails the page.
Sighting Settle(const ImageView& page, const ZXing::ReaderOptions& options, const Reading& group) {
  Sighting settled = group.front();
  const Area box = BoxAround(group);
  // Room for the quiet zone and the rows of a linear code seen on a few lines only.
  const ImageView region = Around(page, box, std::max({box.width(), box.height(), 64}) / 2).first;

  std::map<std::string, int> votes;  // text -> readings that decode it
  for (const auto& s : group) {
    if (s.Decoded()) votes[s.text] = 1;
  }
  std::string second_text;
  bool second_agree = true;
  std::vector<ZXing::Binarizer> kinds = {Kind(options.binarizer(), settled.format)};
  for (const auto binarizer : {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::LocalAverage,
                               ZXing::Binarizer::GlobalHistogram}) {
    const auto kind = Kind(binarizer, settled.format);
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
    kinds.push_back(kind);
    auto texts = TextsInRegion(region, options, binarizer, group);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    if (texts.empty()) continue;
    if (texts.size() > 1 || (!second_text.empty() && texts.front() != second_text)) {
      second_agree = false;
      break;
    }
    second_text = texts.front();
    ++votes[second_text];
  }
  if (second_agree && !second_text.empty() && votes[second_text] >= 2) {
    for (const auto& s : group) {
      if (s.Decoded() && s.text == second_text) settled = s;
    }
    settled.text = second_text;
    settled.error = {};
    settled.confirmed = true;
    return settled;
  }
  settled.error = ZXing::Error(ZXing::Error::Checksum);
  settled.disputed = true;
  return settled;
}

// The reader's order: by the top-left corner, top to bottom, then left to right.
void SortByPosition(Reading& reading) {
  std::stable_sort(reading.begin(), reading.end(), [](const auto& l, const auto& r) {
    const auto lp = l.position.topLeft();
    const auto rp = r.position.topLeft();
    return lp.y < rp.y || (lp.y == rp.y && lp.x < rp.x);
  });
}

// `reading` of `page` with `options` as one sighting per symbol: a sighting in error inside
// a decoded matrix code goes (that code read badly); a second sighting of a symbol that
// agrees with the first goes; sightings of one symbol that disagree are settled by reading
// their region again (Settle).
Reading OnePerSymbol(Reading reading, const ImageView& page, const ZXing::ReaderOptions& options) {
  std::erase_if(reading, [&](const Sighting& s) {
    return std::any_of(reading.begin(), reading.end(),
                       [&](const Sighting& d) { return d.Decoded() && InsideMatrixCode(d, s); });
  });
  Reading out;
  std::vector<bool> taken(reading.size(), false);
  for (size_t i = 0; i < reading.size(); ++i) {
    if (taken[i] || !reading[i].Decoded()) continue;
    Reading group = {reading[i]};
    bool disagree = false;
    for (size_t j = 0; j < reading.size(); ++j) {
      if (j == i || taken[j] || !SameSymbol(reading[i], reading[j])) continue;
      taken[j] = true;
      group.push_back(reading[j]);
      disagree = disagree || Disagree(reading[i], reading[j]);
    }
    taken[i] = true;
    out.push_back(disagree ? Settle(page, options, group) : reading[i]);
  }
  for (size_t i = 0; i < reading.size(); ++i) {
    if (!taken[i]) out.push_back(reading[i]);
  }
  SortByPosition(out);
  return out;
}

bool AnyInError(const Reading& reading) {
  return std::any_of(reading.begin(), reading.end(), [](const auto& s) { return !s.Decoded(); });
}

bool AnyDisputed(const Reading& reading) {
  return std::any_of(reading.begin(), reading.end(), [](const auto& s) { return s.disputed; });
}

// The library's reading of `page` with `options`, one sighting per symbol. Its DataMatrix
// search follows lines across the whole page (that is how it finds symbols away from the
// middle) and takes about as long as every other format together, so it runs on a second
// thread: the page's reading takes little longer than before that search was made.
Reading ReadSymbols(const ImageView& page, const ZXing::ReaderOptions& options) {
  ZXing::ReaderOptions datamatrix = options;
  datamatrix.setFormats(
      FormatsWhere(options, [](BarcodeFormat f) { return f == BarcodeFormat::DataMatrix; }));
  ZXing::ReaderOptions others = options;
  others.setFormats(
      FormatsWhere(options, [](BarcodeFormat f) { return f != BarcodeFormat::DataMatrix; }));
  ZXing::Barcodes results;
  if (datamatrix.formats().empty() || others.formats().empty()) {
    results = ZXing::ReadBarcodes(page, options);
  } else {
    auto second =
        std::async(std::launch::async, [&] { return ZXing::ReadBarcodes(page, datamatrix); });
    results = ZXing::ReadBarcodes(page, others);
    for (auto& r : second.get()) results.push_back(std::move(r));
  }
  return OnePerSymbol(ToReading(results, options), page, options);
}

// The library with the tool's settings.
Reading ReadWithSettings(const ImageView& page) {
  return ReadSymbols(page, BarcodeReaderSettings());
}

// The inverted page, for light linear codes on a dark ground: the library's "try invert"
// inverts for matrix codes only. `grey` is inverted for the reading and back after it.
Reading ReadInverted(GreyImage& grey, const ImageView& page) {
  ZXing::ReaderOptions linear = BarcodeReaderSettings();
  linear.setFormats(FormatsWhere(linear, [](BarcodeFormat f) { return !IsMatrix(f); }));
  auto invert = [&] {
    for (auto& byte : grey.pixels) byte = static_cast<uint8_t>(~byte);
  };
  invert();
  Reading results = ReadSymbols(page, linear);
  invert();
  for (auto& s : results) s.inverted = true;
  return results;
}

// The page with the threshold taken from each line's histogram. The fixed threshold misses
// or misreads codes on low-contrast labels and on pages scanned at 150 to 200 dpi, where a
// module's edges are grey (QR, Aztec, Code 128, EAN-8 and EAN-13 labels that the library
// alone does not read).
Reading ReadWithLineHistogram(const ImageView& page) {
  ZXing::ReaderOptions histogram = BarcodeReaderSettings();
  histogram.setBinarizer(ZXing::Binarizer::GlobalHistogram);
  return ReadSymbols(page, histogram);
}

// The page with the library's default binarizer, the threshold taken from each block's
// neighbourhood: it reads photographed and unevenly lit matrix codes and PDF417 labels that
// the fixed threshold reads only in error and the line histogram not at all. It reads linear
// codes line by line exactly as the line histogram does, so it looks for the other formats
// only and takes the linear codes of `histogram`, that reading of the page.
Reading ReadWithLocalAverage(const ImageView& page, const Reading& histogram) {
  ZXing::ReaderOptions local = BarcodeReaderSettings();
  local.setBinarizer(ZXing::Binarizer::LocalAverage);
  local.setFormats(FormatsWhere(local, IsMatrix));
  Reading results = ReadSymbols(page, local);
  std::copy_if(histogram.begin(), histogram.end(), std::back_inserter(results),
               [](const Sighting& s) { return !IsMatrix(s.format); });
  SortByPosition(results);
  return results;
}

// `second`, with each symbol that `first` decoded with another text disputed: two readings
// that disagree about a symbol leave it in error.
Reading ContradictedBy(const Reading& first, Reading second) {
  for (auto& s : second) {
    const bool differs = std::any_of(first.begin(), first.end(), [&](const Sighting& f) {
      return f.Decoded() && s.Decoded() && SameSymbol(f, s) && f.text != s.text;
    });
    if (differs) {
      s.error = ZXing::Error(ZXing::Error::Checksum);
      s.disputed = true;
    }
  }
  return second;
}

// The linear formats that zbar reads, each with the format of the settings it is.
struct ZbarFormatOf {
  ZbarFormat zbar;
  BarcodeFormat format;
};
constexpr ZbarFormatOf kZbarFormats[] = {
    {ZbarFormat::kEan8, BarcodeFormat::EAN8},       {ZbarFormat::kUpcE, BarcodeFormat::UPCE},
    {ZbarFormat::kUpcA, BarcodeFormat::UPCA},       {ZbarFormat::kEan13, BarcodeFormat::EAN13},
    {ZbarFormat::kItf, BarcodeFormat::ITF},         {ZbarFormat::kCodabar, BarcodeFormat::Codabar},
    {ZbarFormat::kCode39, BarcodeFormat::Code39},   {ZbarFormat::kCode93, BarcodeFormat::Code93},
    {ZbarFormat::kCode128, BarcodeFormat::Code128},
};

// The scan lines on which zbar must decode a symbol's text alike before it counts: one line
// through a blurred or tilted label can end in a valid-looking text by chance, several alike
// do not.
constexpr int kZbarLines = 3;

// The least length of an Interleaved 2 of 5 symbol that the library accepts when it reads
// more formats than that one.
constexpr int kItfMinLength = 6;

// Whether `text` is all digits, `length` of them (any length when 0).
bool Digits(const std::string& text, size_t length = 0) {
  return !text.empty() && (length == 0 || text.size() == length) &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// zbar's text of a symbol of `format` as the settings give it (UPC-A in twelve digits, UPC-E
// as printed, Codabar without its start and stop characters), or empty when the settings
// would not give it: a length the library does not accept, a GS1 symbol (whose human-readable
// text zbar does not make), control characters.
std::string ZbarText(BarcodeFormat format, std::string text, bool gs1) {
  if (gs1) return {};
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return {};
  }
  switch (format) {
    case BarcodeFormat::EAN8:
    case BarcodeFormat::UPCE:
      return Digits(text, 8) ? text : std::string();
    case BarcodeFormat::UPCA:
      if (Digits(text, 13) && text.front() == '0') text.erase(0, 1);
      return Digits(text, 12) ? text : std::string();
    case BarcodeFormat::EAN13:
      return Digits(text, 13) ? text : std::string();
    case BarcodeFormat::ITF:
      return Digits(text) && text.size() >= kItfMinLength && text.size() % 2 == 0 ? text
                                                                                  : std::string();
    case BarcodeFormat::Codabar:
      return text.size() > 2 ? text.substr(1, text.size() - 2) : std::string();
    default:
      return text;
  }
}

// Whether the boxes of `a` and `b` lie within `margin` pixels of each other.
bool Near(const ZXing::Position& a, const ZXing::Position& b, int margin) {
  const auto ba = BoundingBox(a), bb = BoundingBox(b);
  return ba.topLeft().x - margin <= bb.bottomRight().x &&
         bb.topLeft().x - margin <= ba.bottomRight().x &&
         ba.topLeft().y - margin <= bb.bottomRight().y &&
         bb.topLeft().y - margin <= ba.bottomRight().y;
}

// The linear codes of the page that zbar reads, for the linear formats of `options`: its
// scanner finds a bar's edges with sub-pixel precision along every row and column, where a
// threshold fails on blurred, unevenly lit or photographed labels. A symbol counts when zbar
// decoded its text alike on at least kZbarLines lines and read no other text near it (a
// symbol read in part, or read differently on other lines); its text is the one the settings
// give.
Reading ReadWithZbar(const GreyImage& grey, const ZXing::ReaderOptions& options) {
  // zbar reads every linear format, so that it reports each symbol as what it is: with UPC-E
  // left out it would report a UPC-E label as the UPC-A it expands to.
  std::vector<ZbarFormat> formats;
  bool any = false;
  for (const auto& f : kZbarFormats) {
    formats.push_back(f.zbar);
    any = any || Reads(options, f.format);
  }
  if (!any) return {};
  struct Seen {
    Sighting sighting;
    int lines;
  };
  std::vector<Seen> seen;
  for (auto& symbol :
       ScanWithZbar(grey.pixels.data(), grey.width, grey.height, formats, kItfMinLength)) {
    Sighting s;
    s.along_columns = symbol.along_columns;
    // The corners as the library gives a linear symbol's: its left edge is where it starts.
    s.position = symbol.along_columns
                     ? ZXing::Position({symbol.right, symbol.top}, {symbol.right, symbol.bottom},
                                       {symbol.left, symbol.bottom}, {symbol.left, symbol.top})
                     : ZXing::Position({symbol.left, symbol.top}, {symbol.right, symbol.top},
                                       {symbol.right, symbol.bottom}, {symbol.left, symbol.bottom});
    s.format =
        std::find_if(std::begin(kZbarFormats), std::end(kZbarFormats), [&](const ZbarFormatOf& f) {
          return f.zbar == symbol.format;
        })->format;
    // UPC-A is EAN-13 with a leading 0: with EAN-13 alone the library reads it so.
    if (s.format == BarcodeFormat::UPCA && !Reads(options, BarcodeFormat::UPCA) &&
        Reads(options, BarcodeFormat::EAN13)) {
      s.format = BarcodeFormat::EAN13;
      symbol.text.insert(0, symbol.text.size() == 12 ? "0" : "");
    }
    // A symbol of a format the settings do not read gives no text; it stays, as another
    // reading near a symbol that is read.
    if (Reads(options, s.format)) s.text = ZbarText(s.format, symbol.text, symbol.gs1);
    seen.push_back({s, symbol.lines});
  }
  Reading reading;
  for (const auto& candidate : seen) {
    if (candidate.sighting.text.empty() || candidate.lines < kZbarLines) continue;
    const int margin = std::max(Extent(candidate.sighting.position), 64);
    const bool contradicted = std::any_of(seen.begin(), seen.end(), [&](const Seen& other) {
      return other.sighting.text != candidate.sighting.text &&
             Near(other.sighting.position, candidate.sighting.position, margin);
    });
    if (!contradicted) reading.push_back(candidate.sighting);
  }
  SortByPosition(reading);
  return reading;
}

// The formats whose only protection against a misread is a check digit, or in the settings
// none (Interleaved 2 of 5, Code 39 and Codabar): one garbled reading of them in ten or more
// is another valid text.
bool OnlyCheckDigit(BarcodeFormat format) {
  using enum BarcodeFormat;
  return format == EAN8 || format == EAN13 || format == UPCA || format == UPCE || format == ITF ||
         format == Code39 || format == Codabar;
}

// How many modules long the symbol `s` is along its line, 0 where that is not known: fixed
// for EAN and UPC; Interleaved 2 of 5 has nine a digit (two wide bars or spaces of three and
// three narrow ones) and nine for its start and stop patterns; a Code 39 character is at most
// sixteen with its gap, a Codabar one twelve, each with a start and a stop character.
double ModulesAlong(const Sighting& s) {
  const double characters = static_cast<double>(s.text.size());
  switch (s.format) {
    case BarcodeFormat::EAN13:
    case BarcodeFormat::UPCA:
      return 95;
    case BarcodeFormat::EAN8:
      return 67;
    case BarcodeFormat::UPCE:
      return 51;
    case BarcodeFormat::ITF:
      return 9 * (characters + 1);
    case BarcodeFormat::Code39:
      return 16 * (characters + 2);
    case BarcodeFormat::Codabar:
      return 12 * (characters + 2);
    default:
      return 0;
  }
}

// Whether bars stand right beside the linear symbol `s` of `grey`, where its quiet zone should
// be: within six modules past either end of the line it was read along, or of a line beside it
// (a line that crosses a skewed label leaves it through its top or bottom edge and sees white
// there, where the label's bars go on), two runs of pixels or more darker than the middle of
// the line's own grey range. A symbol with bars beside it is part of a longer one: an EAN-8 or
// UPC-E read inside an EAN-13, an Interleaved 2 of 5 read in part.
bool BarsBeside(const Sighting& s, const GreyImage& grey) {
  const double modules = ModulesAlong(s);
  if (modules <= 0) return false;
  const auto mid = [](ZXing::PointI a, ZXing::PointI b) {
    return ZXing::PointF((a.x + b.x) / 2.0, (a.y + b.y) / 2.0);
  };
  const ZXing::PointF from = mid(s.position.topLeft(), s.position.bottomLeft());
  const ZXing::PointF to = mid(s.position.topRight(), s.position.bottomRight());
  const double length = std::hypot(to.x - from.x, to.y - from.y);
  if (length < 1) return false;
  const double dx = (to.x - from.x) / length, dy = (to.y - from.y) / length;
  const double module = length / modules;
  for (const double beside : {0.0, -3 * module, 3 * module}) {
    // The line `beside` pixels across the read one (perpendicular to it).
    const double ox = from.x - dy * beside, oy = from.y + dx * beside;
    const auto at = [&](double t) -> int {
      const int x = static_cast<int>(std::lround(ox + dx * t));
      const int y = static_cast<int>(std::lround(oy + dy * t));
      if (x < 0 || y < 0 || x >= grey.width || y >= grey.height) return 255;
      return grey.pixels[static_cast<size_t>(y) * grey.width + x];
    };
    int darkest = 255, lightest = 0;
    for (double t = 0; t <= length; t += 1) {
      darkest = std::min(darkest, at(t));
      lightest = std::max(lightest, at(t));
    }
    const int threshold = (darkest + lightest) / 2;
    // A pixel turns a run dark below the threshold less an eighth of the range and light
    // again above it plus that much, so that noise on grey near the threshold (a dark band of
    // uneven light) makes no runs.
    const int hysteresis = (lightest - darkest) / 8;
    // Past the last bar the symbol's own edge may blur into the first pixel or two. Bars are
    // two dark runs or more on one side; light falling off unevenly darkens without edges.
    const double edge = std::max(1.0, module / 2);
    for (const double direction : {-1.0, 1.0}) {
      const double end = direction < 0 ? 0 : length;
      int runs = 0;
      bool in_dark = false;
      for (double t = edge; t <= 6 * module; t += 1) {
        const int v = at(end + direction * t);
        const bool dark = in_dark ? v < threshold + hysteresis : v < threshold - hysteresis;
        runs += dark && !in_dark;
        in_dark = dark;
      }
      if (runs >= 2) return true;
    }
  }
  return false;
}

// The bars of an EAN or UPC symbol along a line across it: the guard patterns' and two a
// digit; 0 for the other formats.
int BarsOf(BarcodeFormat format) {
  switch (format) {
    case BarcodeFormat::EAN13:
    case BarcodeFormat::UPCA:
      return 30;
    case BarcodeFormat::EAN8:
      return 22;
    case BarcodeFormat::UPCE:
      return 17;
    default:
      return 0;
  }
}

// How many bars the label around zbar's symbol `s` of `grey` has along the line through the
// middle of the points where zbar read it (zbar tells where it read a symbol, not where the
// symbol ends): the dark runs from the one nearest that middle outwards, up to a light gap
// wider than four times the median run's width. No space inside an EAN or UPC symbol is wider
// than four modules, and its quiet zones are seven modules or more.
int BarsAround(const Sighting& s, const GreyImage& grey) {
  const ZXing::PointI middle = Center(s.position);
  const int length = s.along_columns ? grey.height : grey.width;
  const int at_middle = s.along_columns ? middle.y : middle.x;
  const auto at = [&](int i) -> int {
    const int x = s.along_columns ? middle.x : i, y = s.along_columns ? i : middle.y;
    return grey.pixels[static_cast<size_t>(y) * grey.width + x];
  };
  if (middle.x < 0 || middle.y < 0 || middle.x >= grey.width || middle.y >= grey.height) return 0;
  // Each pixel is dark below the middle of the grey range around it, where that range is wide
  // enough to be bars and spaces and not noise: light falling off unevenly across the label
  // leaves its spaces grey in one part and its bars grey in another. Around an EAN-8 or UPC-E
  // symbol (`fine`: what zbar reads of a longer label in part) the bars are counted finer, as
  // follows; a symbol of thirteen digits is the longest of its family, and counted finer its
  // specks and the noise of a coarse JPEG would count as bars. The range a few pixels
  // around counts first: a thin bar that blur and a dark band left grey stays a bar beside a
  // black one, which the wider range would take for a space. Inside a wide bar or space the
  // near range is flat, and the wider one tells which it is. Light multiplies what the label
  // reflects, so where both ranges are dim (a dark band of the light) a range counts that is
  // half its own top: bars there differ from their spaces by a few grey levels only, noise by
  // much less than half. Inside a black bar the wider range reaches its spaces, so the noise
  // on black never counts so. A bar has lighter pixels on both sides; light falling off
  // towards a label's edge is a slope, not a bar beside it.
  constexpr int kReach = 400, kNear = 3, kAround = 12, kLeastContrast = 32, kLeastInDark = 8;
  const bool fine = s.format == BarcodeFormat::EAN8 || s.format == BarcodeFormat::UPCE;
  const int from = std::max(0, at_middle - kReach), to = std::min(length, at_middle + kReach);
  std::vector<int> line;
  for (int i = from; i < to; ++i) line.push_back(at(i));
  // The middle of the grey range within `reach` of the pixel `i`, or -1 where that range is
  // too narrow (`dim`: by the rule for a dark band) or, with `in_bar`, where the pixel has
  // nothing lighter than the middle on one side (the wider range may lie on a slope of the
  // light).
  const auto middle_of = [&](int i, int reach, bool dim, bool in_bar) {
    const auto begin = line.begin() + std::max(0, i - reach);
    const auto end = line.begin() + std::min<int>(line.size(), i + reach + 1);
    const auto [low_at, high_at] = std::minmax_element(begin, end);
    const int low = *low_at, high = *high_at;
    const bool wide =
        dim ? high - low >= kLeastInDark && 2 * (high - low) >= high : high - low >= kLeastContrast;
    const int half = (low + high) / 2;
    const bool dip = *std::max_element(begin, line.begin() + i + 1) > half &&
                     *std::max_element(line.begin() + i, end) > half;
    return wide && (dip || !in_bar) ? half : -1;
  };
  std::vector<std::pair<int, int>> runs;  // [begin, end) of each dark run, in `line`
  bool dark = false;
  for (int i = 0; i < static_cast<int>(line.size()); ++i) {
    int threshold = -1;
    if (!fine) {
      threshold = middle_of(i, kAround, false, false);
    } else {
      // Only the wider range spans enough of a slope to reach the plain contrast on it.
      threshold = middle_of(i, kNear, false, false);
      if (threshold < 0) threshold = middle_of(i, kAround, false, true);
      if (threshold < 0) threshold = middle_of(i, kNear, true, false);
      if (threshold < 0) threshold = middle_of(i, kAround, true, false);
    }
    const bool now = line[i] < threshold;
    if (now && !dark) runs.push_back({i, i + 1});
    if (now) runs.back().second = i + 1;
    dark = now;
  }
  if (runs.empty()) return 0;
  std::vector<int> widths;
  for (const auto& [begin, end] : runs) widths.push_back(end - begin);
  std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
  size_t nearest = 0;
  const int middle_in_line = at_middle - from;
  const auto distance = [&](const std::pair<int, int>& r) {
    return middle_in_line < r.first ? r.first - middle_in_line
                                    : std::max(0, middle_in_line - r.second + 1);
  };
  for (size_t i = 1; i < runs.size(); ++i) {
    if (distance(runs[i]) < distance(runs[nearest])) nearest = i;
  }
  // The label's bars reach as far as no gap is a quiet zone: first wider than four median
  // runs, then, as long as that widens the label, wider than six modules of a symbol of the
  // format as long as the bars found so far.
  int quiet = 4 * widths[widths.size() / 2] + 1;
  size_t first = nearest, last = nearest;
  for (int round = 0; round < 4; ++round) {
    while (first > 0 && runs[first].first - runs[first - 1].second <= quiet) --first;
    while (last + 1 < runs.size() && runs[last + 1].first - runs[last].second <= quiet) ++last;
    const double module = (runs[last].second - runs[first].first) / ModulesAlong(s);
    const int wider = static_cast<int>(6 * module);
    if (wider <= quiet) break;
    quiet = wider;
  }
  return static_cast<int>(last - first + 1);
}

// The texts of the formats of `s`'s family that the readings other than the one that saw `s`
// decode in its region of `grey` (with room for the rest of a label read in part): the
// library with each binarizer that reads the format otherwise, and zbar where the library saw
// it. The region is inverted for a symbol of the inverted page.
std::vector<std::string> OtherReadingsOf(const Sighting& s, const GreyImage& grey,
                                         const ZXing::ReaderOptions& options) {
  const ImageView page(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  const Area area = Around(page, BoxAround({s}), std::max(Extent(s.position), 64)).second;
  GreyImage region;
  region.width = area.width();
  region.height = area.height();
  region.pixels.reserve(static_cast<size_t>(area.width()) * area.height());
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* row = grey.pixels.data() + static_cast<size_t>(y) * grey.width + area.left;
    region.pixels.insert(region.pixels.end(), row, row + area.width());
  }
  if (s.inverted) {
    for (auto& byte : region.pixels) byte = static_cast<uint8_t>(~byte);
  }
  const ImageView view(region.pixels.data(), region.width, region.height, ZXing::ImageFormat::Lum);
  std::vector<std::string> texts;
  std::vector<ZXing::Binarizer> kinds;
  if (s.binarizer) kinds.push_back(*s.binarizer);
  for (const auto binarizer : {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::LocalAverage,
                               ZXing::Binarizer::GlobalHistogram}) {
    const auto kind = Kind(binarizer, s.format);
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
    kinds.push_back(kind);
    const auto more = TextsInRegion(view, options, binarizer, {s});
    texts.insert(texts.end(), more.begin(), more.end());
  }
  if (s.binarizer) {
    for (const auto& z : ReadWithZbar(region, options)) {
      if (SameFamily(z.format, s.format)) texts.push_back(z.text);
    }
  }
  return texts;
}

// `reading` with each decoded symbol of a format that only a check digit protects (or none:
// OnlyCheckDigit), and each PDF417 symbol decoded with all of its error correction used up
// (worn PDF417 labels decode so as garbage now and then), taken only on a second, independent
// look; otherwise it is disputed. A
// symbol that the library read needs another reading of its region (another binarizer, or
// zbar) to decode its text; zbar's symbols, read where the library saw nothing, need their
// quiet zones free (BarsBeside). Either is disputed when another reading decodes a different
// text there or bars stand where its quiet zone should be. For Interleaved 2 of 5, whose
// symbols have any even length from six digits, a shorter text inside the symbol's own is a
// line that read part of it, not a different text.
Reading WithSecondLook(Reading reading, const GreyImage& grey,
                       const ZXing::ReaderOptions& options) {
  // Specks and a light gap split by noise may count as bars of their own.
  constexpr int kMoreBarsAllowed = 2;
  constexpr int kManyLines = 20;
  for (auto& s : reading) {
    const bool pdf417_at_the_limit = s.format == BarcodeFormat::PDF417 && s.no_margin;
    if (!s.Decoded() || s.confirmed || !(OnlyCheckDigit(s.format) || pdf417_at_the_limit)) {
      continue;
    }
    const auto texts = OtherReadingsOf(s, grey, options);
    const bool agrees = std::find(texts.begin(), texts.end(), s.text) != texts.end();
    const bool differs = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return s.format == BarcodeFormat::ITF ? s.text.find(t) == std::string::npos : t != s.text;
    });
    // zbar's symbol of EAN or UPC inside a label of more bars is a part of it read as a whole
    // (an EAN-8 or UPC-E inside an EAN-13); blur may merge bars, never add them.
    const bool part = !s.binarizer && BarsOf(s.format) > 0 &&
                      BarsAround(s, grey) > BarsOf(s.format) + kMoreBarsAllowed;
    // Where no other reading reads the library's symbol, its quiet zones free and its text
    // read alike on many lines (a garbled reading holds on a few) stand for the second look.
    const bool alone = s.binarizer && !agrees && s.lines < kManyLines;
    if (differs || part || BarsBeside(s, grey) || alone) {
      s.error = ZXing::Error(ZXing::Error::Checksum);
      s.disputed = true;
    }
  }
  return reading;
}

// The library reads a MaxiCode only upright and alone on its page (it takes the box around
// all dark pixels for the symbol). A page whose dark pixels stand in one roughly square box is
// read again for MaxiCode alone, that box cut out and turned by each quarter turn, so that a
// MaxiCode reads the same however the page lies. A page without any dark pixel costs one look
// at each pixel.
Reading ReadTurnedMaxiCode(const GreyImage& grey) {
  constexpr uint8_t kDark = 128;
  int left = grey.width, top = grey.height, right = -1, bottom = -1;
  for (int y = 0; y < grey.height; ++y) {
    const uint8_t* row = grey.pixels.data() + static_cast<size_t>(y) * grey.width;
    for (int x = 0; x < grey.width; ++x) {
      if (row[x] >= kDark) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  const int width = right - left + 1, height = bottom - top + 1;
  // A MaxiCode is 30 hexagon modules wide and 33 rows high: its box is nearly square either
  // way round, and at least a module each.
  constexpr int kLeast = 30;
  if (right < 0 || width < kLeast || height < kLeast || width > 2 * height || height > 2 * width) {
    return {};
  }
  const int margin = std::max(width, height) / 8;
  const int x0 = std::max(0, left - margin), y0 = std::max(0, top - margin);
  const int x1 = std::min(grey.width, right + 1 + margin);
  const int y1 = std::min(grey.height, bottom + 1 + margin);
  const int w = x1 - x0, h = y1 - y0;
  ZXing::ReaderOptions options = BarcodeReaderSettings();
  options.setFormats(BarcodeFormat::MaxiCode);
  const auto value = [&](int x, int y) {
    return grey.pixels[static_cast<size_t>(y0 + y) * grey.width + x0 + x];
  };
  for (int turn = 1; turn < 4; ++turn) {
    const bool across = turn % 2 == 1;
    const int tw = across ? h : w, th = across ? w : h;
    std::vector<uint8_t> turned(static_cast<size_t>(tw) * th);
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        // (x, y) of the turned box is this pixel of the box turned back.
        int sx = x, sy = y;
        if (turn == 1) sx = y, sy = h - 1 - x;
        if (turn == 2) sx = w - 1 - x, sy = h - 1 - y;
        if (turn == 3) sx = w - 1 - y, sy = x;
        turned[static_cast<size_t>(y) * tw + x] = value(sx, sy);
      }
    }
    const ImageView view(turned.data(), tw, th, ZXing::ImageFormat::Lum);
    Reading reading;
    // The symbol's box is where the threshold puts its edge: each binarizer puts it a
    // little elsewhere.
    for (const auto binarizer :
         {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::GlobalHistogram,
          ZXing::Binarizer::LocalAverage}) {
      options.setBinarizer(binarizer);
      reading = ToReading(ZXing::ReadBarcodes(view, options), options);
      std::erase_if(reading, [](const Sighting& s) { return !s.Decoded(); });
      if (!reading.empty()) break;
    }
    if (!reading.empty()) {
      // Where the symbol is on the page: its box.
      for (auto& s : reading) {
        s.position = ZXing::Position({x0, y0}, {x1 - 1, y0}, {x1 - 1, y1 - 1}, {x0, y1 - 1});
      }
      return reading;
    }
  }
  return {};
}

// `reading`, which has a symbol in error or an Aztec rune, with a MaxiCode of the page that
// only ReadTurnedMaxiCode reads: the symbols in error and the runes inside it are that
// MaxiCode read badly (its bull's eye is a rune's, its hexagons look like parts of other
// symbols) and go.
Reading WithTurnedMaxiCode(Reading reading, const GreyImage& grey) {
  const bool rune =
      std::any_of(reading.begin(), reading.end(), [](const auto& s) { return s.rune; });
  if (!AnyInError(reading) && !rune) return reading;
  const Reading maxicode = ReadTurnedMaxiCode(grey);
  if (maxicode.empty()) return reading;
  std::erase_if(reading, [&](const Sighting& s) {
    return (!s.Decoded() || s.rune) && IsInside(Center(s.position), maxicode.front().position);
  });
  reading.insert(reading.end(), maxicode.begin(), maxicode.end());
  SortByPosition(reading);
  return reading;
}

// A PDF417 symbol that every reading sees in error, read again from its region of `grey`:
// enlarged twice (the library's rows and columns then fall on more pixels each) and turned
// half round (the library reads a worn symbol from its other end differently), with each
// binarizer. Its Reed-Solomon code words make a text decoded with error correction to spare
// trustworthy; one that used all of it up is not taken. Returns the decoded symbol, in page
// coordinates, or nothing.
std::optional<Sighting> ReadPdf417Again(const Sighting& s, const GreyImage& grey) {
  const ImageView page(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  const Area area = Around(page, BoxAround({s}), std::max(Extent(s.position), 64) / 4).second;
  if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
  const auto at = [&](int x, int y) {
    return grey.pixels[static_cast<size_t>(area.top + y) * grey.width + area.left + x];
  };
  std::vector<uint8_t> enlarged(static_cast<size_t>(area.width()) * area.height() * 4);
  const int ew = area.width() * 2, eh = area.height() * 2;
  for (int y = 0; y < eh; ++y) {
    for (int x = 0; x < ew; ++x) {
      // Bilinear between the pixels around the enlarged one's middle.
      const double sx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, area.width() - 1.0);
      const double sy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, area.height() - 1.0);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, area.width() - 1), y1 = std::min(y0 + 1, area.height() - 1);
      const double fx = sx - x0, fy = sy - y0;
      const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                       (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
      enlarged[static_cast<size_t>(y) * ew + x] = static_cast<uint8_t>(std::lround(v));
    }
  }
  std::vector<uint8_t> turned(static_cast<size_t>(area.width()) * area.height());
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      turned[static_cast<size_t>(area.height() - 1 - y) * area.width() + area.width() - 1 - x] =
          at(x, y);
    }
  }
  ZXing::ReaderOptions options = BarcodeReaderSettings();
  options.setFormats(
      FormatsWhere(options, [](BarcodeFormat f) { return f == BarcodeFormat::PDF417; }));
  const ImageView views[] = {
      ImageView(enlarged.data(), ew, eh, ZXing::ImageFormat::Lum),
      ImageView(turned.data(), area.width(), area.height(), ZXing::ImageFormat::Lum)};
  for (const auto& view : views) {
    for (const auto binarizer :
         {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::GlobalHistogram,
          ZXing::Binarizer::LocalAverage}) {
      options.setBinarizer(binarizer);
      for (auto& again : ToReading(ZXing::ReadBarcodes(view, options), options)) {
        if (!again.Decoded() || again.no_margin) continue;
        again.position =
            ZXing::Position({area.left, area.top}, {area.right - 1, area.top},
                            {area.right - 1, area.bottom - 1}, {area.left, area.bottom - 1});
        again.confirmed = true;
        return again;
      }
    }
  }
  return std::nullopt;
}

// `reading` with each PDF417 symbol in error that ReadPdf417Again decodes in its place, and
// the other sightings in error inside it (the same symbol seen twice) gone.
Reading WithPdf417ReadAgain(Reading reading, const GreyImage& grey) {
  Reading decoded;
  for (const auto& s : reading) {
    if (s.Decoded() || s.disputed || s.format != BarcodeFormat::PDF417) continue;
    if (std::any_of(decoded.begin(), decoded.end(),
                    [&](const Sighting& d) { return IsInside(Center(s.position), d.position); })) {
      continue;
    }
    if (auto again = ReadPdf417Again(s, grey)) decoded.push_back(std::move(*again));
  }
  if (decoded.empty()) return reading;
  std::erase_if(reading, [&](const Sighting& s) {
    return !s.Decoded() && std::any_of(decoded.begin(), decoded.end(), [&](const Sighting& d) {
      return IsInside(Center(s.position), d.position);
    });
  });
  reading.insert(reading.end(), decoded.begin(), decoded.end());
  SortByPosition(reading);
  return reading;
}

// The reading of a page. First the library with the tool's settings; where it finds nothing,
// the inverted page; where that finds nothing or a symbol in error, the line histogram and
// then the local average, each counting only when it reads every symbol it finds; where none
// of them sees any symbol, zbar for the linear formats (ReadWithZbar). A page whose code the
// first reading reads cleanly costs that reading alone. zbar never overrules a zxing-cpp
// reading: a page with a symbol in error keeps that error.
//
// No text is taken on one reading's word when that reading itself disagrees about a symbol:
// when one reading sees a symbol both decoded and in error (a linear code's lines read
// differently), or decoded with two different texts, the symbol's region is read again with
// each binarizer that reads its format differently, and a text is taken only when a second,
// independent reading decodes the same text and none decodes another; a later reading that
// decodes a symbol with another text than an earlier one leaves it in error too. Otherwise the
// symbol stays in error ("Unbekannter Fehler im Barcode") and no later reading overrules it. A
// sighting in error inside a decoded matrix code (its finder patterns taken for a small
// symbol) is that code read badly, not a disagreement. Every text of a format that only a
// check digit protects takes a second look (WithSecondLook), and a MaxiCode that the library
// does not read turned is read turned (ReadTurnedMaxiCode, WithTurnedMaxiCode).
Reading ReadPage(GreyImage& grey, const BarcodeReadings& readings) {
  const ImageView page(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  Reading results = ReadWithSettings(page);
  if (results.empty()) results = ReadInverted(grey, page);
  // Whether `reading` ends the search: it is clean, or it disputes a symbol.
  const auto final = [](const Reading& reading) {
    return AnyDisputed(reading) || (!reading.empty() && !AnyInError(reading));
  };
  const auto checked = [&](Reading reading) {
    return WithTurnedMaxiCode(WithSecondLook(std::move(reading), grey, BarcodeReaderSettings()),
                              grey);
  };
  if (final(results)) return checked(std::move(results));
  Reading histogram = ContradictedBy(results, ReadWithLineHistogram(page));
  if (final(histogram)) return checked(std::move(histogram));
  Reading local = ContradictedBy(results, ReadWithLocalAverage(page, histogram));
  if (final(local)) return checked(std::move(local));
  // Every reading saw a symbol in error, or none: a PDF417 in error is read once more.
  for (Reading* reading : {&results, &histogram, &local}) {
    if (reading->empty()) continue;
    Reading again = WithPdf417ReadAgain(*reading, grey);
    if (final(again)) return checked(std::move(again));
  }
  if (results.empty() && histogram.empty() && local.empty()) {
    Reading zbar = readings.zbar ? checked(ReadWithZbar(grey, BarcodeReaderSettings())) : Reading();
    return zbar.empty() ? ReadTurnedMaxiCode(grey) : zbar;
  }
  return checked(std::move(results));
}

// The answer for symbols in the reader's order, as "T" and the text, or "E" and the error
// message: no symbol is "no barcode"; a symbol in error ends the reading; else the last
// symbol's text counts.
std::string Judge(const Reading& results) {
  if (results.empty()) return "Eno barcode";
  std::string text;
  for (const auto& result : results) {
    if (result.error.type() != ZXing::Error::Type::None) return "EUnbekannter Fehler im Barcode";
    if (!result.error.msg().empty()) return "E" + result.error.msg();
    text = result.text;
  }
  return "T" + text;
}

}  // namespace

BarcodeFormat SettingsFormat(BarcodeFormat format) {
  const SettingsFormatRow* row = RowOf(format);
  return row ? row->format : BarcodeFormat::None;
}

std::string_view SettingsFormatName(BarcodeFormat format) {
  const SettingsFormatRow* row = RowOf(format);
  return row ? row->name : std::string_view();
}

SettingsRead SettingsText(const ZXing::Barcode& barcode, const ZXing::ReaderOptions& options) {
  SettingsRead read{SettingsFormat(barcode.format()), barcode.text()};
  std::string& text = read.text;
  switch (read.format) {
    case BarcodeFormat::EAN13:
      // A UPC-A label is an EAN-13 one with a leading 0; the settings read it as UPC-A.
      if (text.size() == 13 && text.front() == '0' && Reads(options, BarcodeFormat::UPCA)) {
        read.format = BarcodeFormat::UPCA;
        text.erase(0, 1);
      }
      break;
    case BarcodeFormat::UPCA:
      if (text.size() == 13 && text.front() == '0') text.erase(0, 1);
      break;
    case BarcodeFormat::UPCE:
      // As printed: the eight digits, not the thirteen of the UPC-A it expands to.
      if (const std::string printed = barcode.extra(ZXing::BarcodeExtra::UPCE); !printed.empty()) {
        text = printed;
      }
      break;
    case BarcodeFormat::Codabar:
      if (text.size() >= 2) text = text.substr(1, text.size() - 2);
      break;
    case BarcodeFormat::DataBar:
      // Its one element string is the GTIN, given without the application identifier.
      if (text.starts_with("(01)")) text.erase(0, 4);
      break;
    default:
      break;
  }
  return read;
}

const ZXing::ReaderOptions& BarcodeReaderSettings() {
  static const ZXing::ReaderOptions kOptions = MakeReaderSettings();
  return kOptions;
}

std::vector<std::string> ZbarTexts(const GreyImage& page, const ZXing::ReaderOptions& options) {
  std::vector<std::string> texts;
  for (const auto& s : ReadWithZbar(page, options)) texts.push_back(s.text);
  return texts;
}

std::string DecodeBarcodeFromJpeg(std::string_view jpeg, const BarcodeReadings& readings) {
  if (jpeg.empty()) throw std::runtime_error("no barcode");
  GreyImage page = DecodeJpegToGrey(jpeg);
  if (page.width <= 0 || page.height <= 0) throw std::runtime_error("no barcode");
  const auto read = [&] { return Judge(ReadPage(page, readings)); };
  // A library build that keeps its assertions may stop the process on a page it finds odd:
  // it then reads in a copy of the process, and such a page is one without a barcode.
  const std::string answer =
      QUILMO_ZXING_ASSERTS ? platform::RunIsolated(read).value_or("Eno barcode") : read();
  if (answer.starts_with('E')) throw std::runtime_error(answer.substr(1));
  return answer.substr(1);
}

}  // namespace quilmo::scan
