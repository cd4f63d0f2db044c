#include "scan/barcode_reader.h"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "scan/page_image.h"
#include "support/page_fixtures.h"

namespace quilmo::scan {
namespace {

// A UPC-E label "02341286" worn on its one-module bar at module 41: in every row the bar is
// grown in grey by a box blur and a threshold, strongly in some rows (drawn by `seed`, kept
// with each case), lightly in the rest. Grown by one module on each side the bar turns the
// label into "02341246", whose check digit is valid too.
Bitmap WornUpcE(unsigned seed) {
  std::mt19937 random(seed);
  Bitmap page = test::WhitePage(480, 320);
  const int x = 150, y = 80, module = 3, height = 150;
  test::DrawBarcode(page, "UPCE", "02341286", x, y, module, height);
  const int from = x + 40 * module - 1;
  const int to = x + 43 * module + 1;
  const int top = y + static_cast<int>(random() % 100);
  const int bottom = std::min(y + height, top + 30 + static_cast<int>(random() % 120));
  const int radius[2] = {2 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 3)};
  const int level[2] = {170 + static_cast<int>(random() % 80),
                        100 + static_cast<int>(random() % 120)};
  const int shade = 70 + static_cast<int>(random() % 57);
  const Bitmap drawn = page;
  for (int py = y; py < y + height; ++py) {
    const int k = py >= top && py < bottom ? 0 : 1;
    for (int px = from; px < to; ++px) {
      int sum = 0, n = 0;
      for (int dx = -radius[k]; dx <= radius[k]; ++dx, ++n) {
        sum += drawn.Row(py)[static_cast<size_t>(px + dx) * 3];
      }
      uint8_t* p = page.Row(py) + static_cast<size_t>(px) * 3;
      if (p[0] == 0) continue;
      p[0] = p[1] = p[2] = sum / n < level[k] ? static_cast<uint8_t>(shade) : 255;
    }
  }
  return page;
}

// The texts and errors, sorted ("text" or "error"), of the library's own reading of a JPEG
// page with the tool's settings alone and `binarizer`.
std::vector<std::string> FirstReading(
    const std::string& jpeg, ZXing::Binarizer binarizer = ZXing::Binarizer::FixedThreshold) {
  ZXing::ReaderOptions options = BarcodeReaderSettings();
  options.setBinarizer(binarizer);
  const GreyImage grey = DecodeJpegToGrey(jpeg);
  const ZXing::ImageView view(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  std::vector<std::string> seen;
  for (const auto& r : ZXing::ReadBarcodes(view, options)) {
    seen.push_back(r.error() ? "error" : SettingsText(r, options).text);
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The decoded text of a JPEG page, or the message of the decoding error.
std::string ReadJpeg(const std::string& jpeg, const BarcodeReadings& readings = {}) {
  try {
    return DecodeBarcodeFromJpeg(jpeg, readings);
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

// The decoded text, or the message of the decoding error.
std::string Read(const Bitmap& page, int quality = 80) {
  return ReadJpeg(EncodeJpeg(page, quality));
}

TEST(BarcodeReaderTest, BarcodeOutcomes) {
  const int w = 1240, h = 1754;  // A4 at 150 dpi
  const struct {
    const char* name;
    std::function<void(Bitmap&)> draw;
    std::string text;  // expected text, or empty for an error
    std::string error;
  } kCases[] = {
      {"one code", [](Bitmap& p) { test::DrawQrCode(p, "Patient 4711", 100, 100, 300); },
       "Patient 4711", ""},
      {"quote and umlaut",
       [](Bitmap& p) { test::DrawQrCode(p, "Gr\xc3\xbc\xc3\x9f \"x\"", 700, 900, 300); },
       "Gr\xc3\xbc\xc3\x9f \"x\"", ""},
      {"no code", [](Bitmap&) {}, "", "no barcode"},
      {"code failing its check",
       [](Bitmap& p) { test::DrawEan13WithWrongCheckDigit(p, 200, 300, 4, 200); }, "",
       "Unbekannter Fehler im Barcode"},
      {"a valid and a faulty symbol",
       [](Bitmap& p) {
         test::DrawQrCode(p, "gut", 100, 900, 300);
         test::DrawEan13WithWrongCheckDigit(p, 200, 300, 4, 200);
       },
       "", "Unbekannter Fehler im Barcode"},
      {"light code on dark ground",
       [](Bitmap& p) {
         test::DrawQrCode(p, "invers", 300, 300, 300);
         test::Invert(p);
       },
       "invers", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bitmap page = test::WhitePage(w, h);
    c.draw(page);
    const std::string jpeg = EncodeJpeg(page, 80);
    if (c.error.empty()) {
      EXPECT_EQ(DecodeBarcodeFromJpeg(jpeg), c.text);
      EXPECT_EQ(DecodeBarcodeFromJpeg(jpeg), c.text);  // the same answer again
    } else {
      try {
        DecodeBarcodeFromJpeg(jpeg);
        ADD_FAILURE() << "decoded";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
  EXPECT_THROW(DecodeBarcodeFromJpeg(""), std::runtime_error);
  for (const int side : {1, 2, 5, 40}) {  // pages smaller than any symbol
    SCOPED_TRACE(side);
    EXPECT_EQ(Read(test::WhitePage(side, side)), "error: no barcode");
  }
}

// The settings' 17 formats are the library's formats that read them, and each of the
// library's formats is the settings' format it stands for, or none: the names of the
// settings, whatever the library calls them.
TEST(BarcodeReaderTest, LibraryFormatsMapToTheSettingsFormats) {
  using enum ZXing::BarcodeFormat;
  const struct {
    ZXing::BarcodeFormat library;
    std::string_view name;  // the settings' format, empty for none
  } kCases[] = {
      {Aztec, "Aztec"},
      {AztecCode, "Aztec"},
      {AztecRune, "Aztec"},
      {Codabar, "Codabar"},
      {Code39, "Code 39"},
      {Code39Std, "Code 39"},
      {Code39Ext, ""},  // extended mode is off
      {Code32, ""},
      {PZN, ""},
      {Code93, "Code 93"},
      {Code128, "Code 128"},
      {DataBar, "DataBar"},
      {DataBarOmni, "DataBar"},
      {DataBarStk, "DataBar"},
      {DataBarStkOmni, "DataBar"},
      {DataBarLtd, ""},
      {DataBarExp, "DataBar Expanded"},
      {DataBarExpStk, "DataBar Expanded"},
      {DataMatrix, "DataMatrix"},
      {EAN8, "EAN-8"},
      {EAN13, "EAN-13"},
      {ISBN, ""},
      {EAN5, ""},
      {ITF, "ITF"},
      {MaxiCode, "MaxiCode"},
      {PDF417, "PDF417"},
      {CompactPDF417, "PDF417"},
      {MicroPDF417, ""},
      {QRCode, "QR Code"},
      {QRCodeModel1, "QR Code"},
      {QRCodeModel2, "QR Code"},
      {MicroQRCode, "Micro QR Code"},
      {RMQRCode, ""},
      {UPCA, "UPC-A"},
      {UPCE, "UPC-E"},
      {Telepen, ""},
      {DXFilmEdge, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ZXing::ToString(c.library));
    EXPECT_EQ(SettingsFormatName(c.library), c.name);
  }
  // The settings read exactly the 17 formats, and nothing else.
  std::vector<std::string> names;
  for (const auto f : BarcodeReaderSettings().formats()) {
    names.emplace_back(SettingsFormatName(f));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Aztec", "Codabar", "Code 128", "Code 39", "Code 93",
                                             "DataBar", "DataBar Expanded", "DataMatrix", "EAN-13",
                                             "EAN-8", "ITF", "MaxiCode", "Micro QR Code", "PDF417",
                                             "QR Code", "UPC-A", "UPC-E"}));
}

// A clean label of each of the settings' formats, drawn by the library's writer, gives the
// text the settings give it: UPC-A in twelve digits, UPC-E as printed, Codabar without its
// start and end characters, DataBar as its fourteen digits, Code 39 without extended mode;
// and the library's reading of it, mapped, is the label's format and text in the settings.
TEST(BarcodeReaderTest, EveryFormatOfTheSettingsGivesTheSettingsText) {
  const struct {
    const char* format;  // as the writer names it
    std::string text;
    std::string read;  // what the reader returns, when not `text`
    std::string_view name;
    int module = 4;
  } kCases[] = {
      {"Aztec", "Medikationsplan 1", "", "Aztec"},
      {"Codabar", "A40156B", "40156", "Codabar"},
      {"Code39", "PZN-4711", "", "Code 39"},
      {"Code39", "AB+C", "", "Code 39"},  // "+C" stays, as extended mode would make it "c"
      {"Code93", "CODE 93", "", "Code 93"},
      {"Code128", "Patient 4711", "", "Code 128"},
      {"DataBarOmni", "0950110153001", "09501101530010", "DataBar"},
      {"DataBarStk", "0950110153001", "09501101530010", "DataBar"},
      {"DataBarExp", "(01)98898765432106(3202)012345", "", "DataBar Expanded"},
      {"DataBarExpStk", "(01)98898765432106(3202)012345(15)991231", "", "DataBar Expanded"},
      {"DataMatrix", "Medikationsplan 1", "", "DataMatrix"},
      {"EAN8", "96385074", "", "EAN-8"},
      {"EAN13", "4006381333931", "", "EAN-13"},
      {"ITF", "00012345678905", "", "ITF"},
      {"MaxiCode", "Medikationsplan 1", "", "MaxiCode", 3},
      {"PDF417", "Versichertenkarte 4711", "", "PDF417"},
      {"QRCode", "Rezept 0815", "", "QR Code"},
      {"UPCA", "036000291452", "", "UPC-A"},
      {"UPCE", "01234565", "", "UPC-E"},
      {"MicroQRCode", "12345", "", "Micro QR Code"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " '" + c.text + "'");
    Bitmap page = test::WhitePage(1240, 1754);
    test::DrawBarcode(page, c.format, c.text, 300, 500, c.module, /*height=*/150);
    const std::string jpeg = EncodeJpeg(page, 80);
    EXPECT_EQ(ReadJpeg(jpeg), c.read.empty() ? c.text : c.read);
    const GreyImage grey = DecodeJpegToGrey(jpeg);
    const auto results = ZXing::ReadBarcodes(
        ZXing::ImageView(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum),
        BarcodeReaderSettings());
    ASSERT_FALSE(results.empty());
    const SettingsRead read = SettingsText(results.front(), BarcodeReaderSettings());
    EXPECT_EQ(SettingsFormatName(read.format), c.name);
    EXPECT_EQ(read.text, c.read.empty() ? c.text : c.read);
  }
}

// The label of `format` holding `text` alone on white, as large as it is drawn with a quiet
// zone of `margin` pixels.
Bitmap Label(const char* format, const std::string& text, int module, int height, int margin) {
  Bitmap wide = test::WhitePage(1200, 1200);
  test::DrawBarcode(wide, format, text, margin, margin, module, height);
  int right = 0, bottom = 0;
  for (int y = 0; y < wide.height; ++y) {
    for (int x = 0; x < wide.width; ++x) {
      if (wide.Row(y)[x * 3] != 0) continue;
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  Bitmap label = test::WhitePage(right + 1 + margin, bottom + 1 + margin);
  for (int y = 0; y < label.height; ++y) {
    std::copy_n(wide.Row(y), label.width * 3, label.Row(y));
  }
  return label;
}

// The same label reads the same wherever it sits on the page and however the page is
// turned: each of the settings' formats in the four corners, at the middle of each edge and
// in the centre of an A4 page at 150 dpi, turned by each quarter turn, scanned slightly
// blurred as JPEG at quality 50.
TEST(BarcodeReaderTest, EveryFormatReadsAlikeAtEveryPlaceAndTurn) {
  const struct {
    const char* format;
    std::string text;
    std::string read;  // what the reader returns, when not `text`
    int module;
  } kCases[] = {
      {"Aztec", "Medikationsplan 1", "", 5},
      {"Codabar", "A40156B", "40156", 3},
      {"Code39", "PZN-4711", "", 3},
      {"Code93", "CODE 93", "", 3},
      {"Code128", "Patient 4711", "", 3},
      {"DataBarOmni", "0950110153001", "09501101530010", 3},
      {"DataBarExp", "(01)98898765432106(3202)012345", "", 3},
      {"DataMatrix", "Medikationsplan 1", "", 6},
      {"EAN8", "96385074", "", 3},
      {"EAN13", "4006381333931", "", 3},
      {"ITF", "00012345678905", "", 3},
      {"MaxiCode", "Medikationsplan 1", "", 3},
      {"PDF417", "Versichertenkarte 4711", "", 3},
      {"QRCode", "Rezept 0815", "", 6},
      {"UPCA", "036000291452", "", 3},
      {"UPCE", "01234565", "", 3},
      {"MicroQRCode", "12345", "", 6},
  };
  constexpr int kWidth = 1240, kHeight = 1754, kMargin = 24;
  for (const auto& c : kCases) {
    const Bitmap label = Label(c.format, c.text, c.module, /*height=*/100, kMargin);
    const int xs[] = {0, (kWidth - label.width) / 2, kWidth - label.width};
    const int ys[] = {0, (kHeight - label.height) / 2, kHeight - label.height};
    for (const int x : xs) {
      for (const int y : ys) {
        Bitmap page = test::WhitePage(kWidth, kHeight);
        for (int row = 0; row < label.height; ++row) {
          std::copy_n(label.Row(row), label.width * 3, page.Row(y + row) + x * 3);
        }
        for (int turn = 0; turn < 4; ++turn) {
          SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(x) + "," +
                       std::to_string(y) + " turned " + std::to_string(turn * 90));
          EXPECT_EQ(Read(test::Worn(page, {.blur = 1}), 50), c.read.empty() ? c.text : c.read);
          page = test::Rotate90(page);
        }
      }
    }
  }
}

// Linear codes of every format, upright, turned and inverted: read, never an abort.
TEST(BarcodeReaderTest, LinearCodesOfEveryFormatInEveryOrientation) {
  const struct {
    const char* format;
    std::string text;
    std::string read;  // what the reader returns, when not `text`
  } kCases[] = {
      {"Code128", "Patient 4711"},
      {"Code39", "PZN-4711"},
      {"Code93", "CODE 93"},
      {"EAN13", "4006381333931"},
      {"EAN8", "96385074"},
      {"UPCA", "036000291452"},
      {"UPCE", "01234565"},
      {"ITF", "00012345678905"},
      {"Codabar", "A40156B", "40156"},  // start and end characters are dropped
  };
  for (const auto& c : kCases) {
    for (const char* variant : {"upright", "90", "180", "inverted"}) {
      SCOPED_TRACE(std::string(c.format) + " " + variant);
      Bitmap page = test::WhitePage(1240, 1754);
      test::DrawBarcode(page, c.format, c.text, 300, 500, /*module=*/4, /*height=*/200);
      if (std::string(variant) == "90") page = test::Rotate90(page);
      if (std::string(variant) == "180") page = test::Rotate90(test::Rotate90(page));
      if (std::string(variant) == "inverted") test::Invert(page);
      EXPECT_EQ(Read(page), c.read.empty() ? c.text : c.read);
    }
  }
}

// Code 39 labels of vehicle identification numbers and number plates, long symbols across
// much of an A4 page at 300 dpi: read whole, scanned at half the resolution, blurred,
// photographed tilted under uneven light and turned.
TEST(BarcodeReaderTest, LongCode39VehicleNumbers) {
  const struct {
    std::string text;
    int module;
    test::Wear wear;
    bool turned = false;
  } kCases[] = {
      {"WVWZZZ1JZXW000001", 2, {}},
      {"WVWZZZ1JZXW000001", 2, {.scale = 0.5}},
      {"WVWZZZ1JZXW000001", 2, {.tilt_degrees = 15, .uneven = 100}},
      {"WVWZZZ1JZXW000001", 3, {.blur = 2}},
      {"WVWZZZ1JZXW000001", 3, {.scale = 0.6}, true},
      {"WDB1240221A123456", 2, {.scale = 0.5}},
      {"ZFA19900000123456", 3, {.tilt_degrees = -15, .uneven = 100}},
      {"B-MK 4711", 2, {.blur = 1}, true},
      {"HH-AB 123E", 3, {.blur = 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text + " module " + std::to_string(c.module) + " case " +
                 std::to_string(&c - kCases));
    Bitmap page = test::WhitePage(2480, 3508);
    test::DrawBarcode(page, "Code39", c.text, 200, 1500, c.module, /*height=*/120);
    page = test::Worn(page, c.wear);
    EXPECT_EQ(Read(c.turned ? test::Rotate90(page) : page, 50), c.text);
  }
}

TEST(BarcodeReaderTest, SameLinearCodeTwiceOnAPage) {
  Bitmap page = test::WhitePage(1240, 1754);
  test::DrawBarcode(page, "Code128", "Etikett 12", 100, 200, 3, 120);
  test::DrawBarcode(page, "Code128", "Etikett 12", 100, 900, 3, 120);
  EXPECT_EQ(Read(page), "Etikett 12");
}

// DataMatrix and Aztec codes are found anywhere on an A4 page at 300 dpi, not only near its
// middle.
TEST(BarcodeReaderTest, MatrixCodesAnywhereOnThePage) {
  const struct {
    const char* format;
    int x, y, module;
  } kCases[] = {
      {"DataMatrix", 300, 300, 16}, {"DataMatrix", 2000, 3100, 12}, {"DataMatrix", 1100, 1600, 16},
      {"Aztec", 300, 300, 16},      {"Aztec", 2100, 200, 12},       {"QRCode", 150, 3100, 10},
      {"PDF417", 1500, 3200, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    Bitmap page = test::WhitePage(2480, 3508);
    test::DrawBarcode(page, c.format, "Medikationsplan 1", c.x, c.y, c.module);
    EXPECT_EQ(Read(page, 50), "Medikationsplan 1");
  }
}

// Small and dense DataMatrix and Aztec symbols, from 10 x 10 modules and 4 pixels a
// module, are read in the corners of an A4 page at 300 dpi as well as in its middle.
TEST(BarcodeReaderTest, SmallAndDenseMatrixCodesInTheCorners) {
  const std::string kLong = "Medikationsplan 1 Patient 0815 Rezept";
  const struct {
    const char* format;
    std::string text;
    int module;
  } kCases[] = {
      {"DataMatrix", "12", 4}, {"DataMatrix", "12", 24}, {"DataMatrix", kLong, 4},
      {"Aztec", "12", 4},      {"Aztec", "12", 12},      {"Aztec", kLong, 4},
  };
  const struct { int x, y; } kPlaces[] = {{300, 450}, {2000, 150}, {100, 3100}};
  for (const auto& c : kCases) {
    for (const auto& at : kPlaces) {
      SCOPED_TRACE(std::string(c.format) + " '" + c.text + "' module " + std::to_string(c.module) +
                   " at " + std::to_string(at.x) + "," + std::to_string(at.y));
      Bitmap page = test::WhitePage(2480, 3508);
      test::DrawBarcode(page, c.format, c.text, at.x, at.y, c.module);
      EXPECT_EQ(Read(page, 50), c.text);
    }
  }
}

// Two symbols: the text of the last one in the reader's order (top to bottom, then left to
// right), here the lower one.
TEST(BarcodeReaderTest, TwoCodesGiveTheLastOnesText) {
  Bitmap page = test::WhitePage(1240, 1754);
  test::DrawQrCode(page, "erster", 100, 100, 300);
  test::DrawQrCode(page, "zweiter", 700, 1200, 300);
  EXPECT_EQ(DecodeBarcodeFromJpeg(EncodeJpeg(page, 80)), "zweiter");
}

// Labels as scanners deliver them, on A4 pages at 300 dpi: scanned at 150 and 200 dpi,
// skewed, blurred, at low contrast, speckled, upside down, as JPEG at quality 30, in the
// middle and in the corners. Among them the pages that the library alone reads and the
// reader of before did not (Aztec, DataMatrix), and those that the reader of before read and
// the library alone does not (QR, EAN-8 and Aztec at 150 dpi or low contrast, a skewed
// EAN-13): every one is read.
TEST(BarcodeReaderTest, WornLabels) {
  const struct {
    const char* format;
    std::string text;
    int module, height;  // pixels at 300 dpi; height of linear codes
  } kLabels[] = {
      {"Code128", "Patient 4711", 3, 150},
      {"DataMatrix", "Medikationsplan 1", 8, 0},
      {"QRCode", "https://praxis.example/termin?id=4711", 5, 0},
      {"QRCode", "Rezept 0815", 8, 0},
      {"PDF417", "Versichertenkarte 4711 Muster", 3, 0},
      {"EAN13", "4006381333931", 3, 150},
      {"Aztec", "Medikationsplan 2", 6, 0},
      {"ITF", "00012345678905", 3, 150},
      {"UPCE", "01234565", 3, 150},
      {"EAN8", "96385074", 3, 150},
      {"DataMatrix", "12", 4, 0},
      {"Aztec", "Medikationsplan 1 Patient 0815 Rezept", 4, 0},
  };
  enum Place { kMiddle, kTopLeft, kBottomRight };
  const struct {
    int label;  // index into kLabels
    Place place;
    test::Wear wear;
    int quality = 50;
  } kCases[] = {
      {0, kMiddle, {.scale = 0.5}},
      {0, kBottomRight, {.upside_down = true}, 30},
      {1, kMiddle, {.speckle = 0.02}},
      {1, kTopLeft, {.skew_degrees = 7}},
      {2, kBottomRight, {.scale = 2.0 / 3}},
      {2, kTopLeft, {.speckle = 0.02}},  // its finder patterns also look like a faulty Micro QR
      {3, kMiddle, {.scale = 0.5}},
      {3, kBottomRight, {.scale = 0.5, .blur = 1}},
      {4, kTopLeft, {.dark = 100, .light = 170}},
      {4, kBottomRight, {.skew_degrees = 2}, 30},
      {5, kTopLeft, {.skew_degrees = 7}},
      {6, kMiddle, {.blur = 2}},
      {6, kTopLeft, {.scale = 2.0 / 3}},
      {6, kBottomRight, {.speckle = 0.02}},
      {7, kMiddle, {.upside_down = true}},
      {8, kTopLeft, {.skew_degrees = 2}},
      {9, kMiddle, {.scale = 0.5}},
      {10, kBottomRight, {.blur = 2}},
      {10, kTopLeft, {.speckle = 0.02}},
      {11, kMiddle, {.dark = 100, .light = 170}},
      {11, kTopLeft, {.skew_degrees = 7}},
      {11, kBottomRight, {.scale = 2.0 / 3}},
  };
  const struct { int x, y; } kPlaces[] = {{1000, 1500}, {150, 200}, {1900, 3000}};
  for (const auto& c : kCases) {
    const auto& label = kLabels[c.label];
    SCOPED_TRACE(std::string(label.format) + " '" + label.text + "' case " +
                 std::to_string(&c - kCases));
    Bitmap page = test::WhitePage(2480, 3508);
    test::DrawBarcode(page, label.format, label.text, kPlaces[c.place].x, kPlaces[c.place].y,
                      label.module, label.height);
    EXPECT_EQ(Read(test::Worn(page, c.wear), c.quality), label.text);
  }
}

// A Code 128 label scanned at half the resolution: 1.5 pixels a module.
Bitmap HalfResolutionCode128() {
  Bitmap page = test::WhitePage(1240, 1754);
  test::DrawBarcode(page, "Code128", "Patient 4711", 400, 600, 3, 150);
  return test::Worn(page, {.scale = 0.5});
}

// A worn label whose sightings in the first reading disagree never gives a wrong text: the
// symbol's region is read again, and a text counts only when a second, independent reading
// agrees; otherwise the page is in error.
TEST(BarcodeReaderTest, DisagreeingSightingsNeverGiveAWrongText) {
  const struct {
    const char* name;
    std::function<Bitmap()> page;
    int quality;
    ZXing::Binarizer reading;        // the reading that sees the symbol
    std::vector<std::string> first;  // and what it alone sees
    std::string answer;
  } kCases[] = {
      // Both texts in the first reading and in the line histogram's: no second reading
      // agrees with either; the reader before returned the wrong one.
      {"UPC-E seed 22",
       [] { return WornUpcE(22); },
       80,
       ZXing::Binarizer::FixedThreshold,
       {"02341246", "02341286"},
       "error: Unbekannter Fehler im Barcode"},
      {"UPC-E seed 43",
       [] { return WornUpcE(43); },
       80,
       ZXing::Binarizer::FixedThreshold,
       {"02341246", "02341286"},
       "error: Unbekannter Fehler im Barcode"},
      // The line histogram reads the right text alone: it is the second reading of it.
      {"UPC-E seed 38",
       [] { return WornUpcE(38); },
       80,
       ZXing::Binarizer::FixedThreshold,
       {"02341246", "02341286", "02341286"},
       "02341286"},
      // The fixed threshold reads nothing; the line histogram decodes the label beside a
      // line in error, and the fixed threshold reads nothing in its region either: the text
      // has no second reading (the reader before returned it).
      {"Code 128 at half resolution",
       HalfResolutionCode128,
       50,
       ZXing::Binarizer::GlobalHistogram,
       {"Patient 4711", "error"},
       "error: Unbekannter Fehler im Barcode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bitmap page = c.page();
    EXPECT_EQ(FirstReading(EncodeJpeg(page, c.quality), c.reading), c.first);  // still worn so
    EXPECT_EQ(Read(page, c.quality), c.answer);
  }
}

// Labels that neither the fixed threshold nor the line histogram reads, photographed under
// uneven light, blurred or at low contrast: the local average reads them.
TEST(BarcodeReaderTest, LabelsThatOnlyTheLocalAverageReads) {
  const struct {
    const char* format;
    std::string text;
    int module;
    test::Wear wear;
  } kCases[] = {
      {"PDF417", "Versichertenkarte 4711 Muster", 3, {.blur = 2, .uneven = 120}},
      {"PDF417", "Versichertenkarte 4711 Muster", 3, {.blur = 1, .uneven = 220}},
      {"PDF417",
       "Versichertenkarte 4711 Muster",
       3,
       {.blur = 2, .dark = 60, .light = 200, .uneven = 200}},
      {"QRCode", "Rezept 0815", 6, {.uneven = 160}},
      {"QRCode", "Rezept 0815", 6, {.blur = 2, .dark = 60, .light = 200, .uneven = 220}},
      {"QRCode", "https://praxis.example/termin?id=4711", 4, {.blur = 2, .uneven = 120}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " blur " + std::to_string(c.wear.blur) + " uneven " +
                 std::to_string(c.wear.uneven) + " dark " + std::to_string(c.wear.dark));
    Bitmap page = test::WhitePage(1240, 1754);
    test::DrawBarcode(page, c.format, c.text, 300, 500, c.module);
    const Bitmap worn = test::Worn(page, c.wear);
    for (const auto binarizer :
         {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::GlobalHistogram}) {
      const auto seen = FirstReading(EncodeJpeg(worn, 50), binarizer);
      EXPECT_TRUE(std::find(seen.begin(), seen.end(), c.text) == seen.end());
    }
    EXPECT_EQ(Read(worn, 50), c.text);
  }
}

// Linear labels photographed tilted by 10 to 20 degrees, blurred and unevenly lit, that none
// of zxing-cpp's readings finds: zbar reads them, with the text the settings give (UPC-A in
// twelve digits, UPC-E as printed, Codabar without its start and stop characters).
TEST(BarcodeReaderTest, PhotographedLinearCodesThatOnlyZbarReads) {
  const struct {
    const char* format;
    std::string text;
    unsigned seed;        // of test::WornLinearLabel
    std::string read;     // what the reader returns, when not `text`
    bool turned = false;  // a quarter turn: zbar reads it along the columns
  } kCases[] = {
      {"Code128", "Patient 4711", 26},
      {"Code39", "PZN-4711", 25},
      {"Code39", "PZN-4711", 25, "", true},
      {"Code93", "CODE 93", 26},
      {"EAN13", "4006381333931", 25},
      {"EAN13", "4006381333931", 25, "", true},
      {"EAN8", "96385074", 26},
      {"UPCA", "036000291452", 25},
      {"UPCE", "01234565", 25},
      {"UPCE", "01234565", 25, "", true},
      {"Codabar", "A40156B", 25, "40156"},
  };
  for (const auto& c : kCases) {
    const auto worn = test::WornLinearLabel(c.format, c.text, c.seed);
    SCOPED_TRACE(worn.draw + (c.turned ? ", turned" : ""));
    const std::string jpeg =
        EncodeJpeg(c.turned ? test::Rotate90(worn.page) : worn.page, worn.quality);
    EXPECT_EQ(ReadJpeg(jpeg, {.zbar = false}), "error: no barcode");
    EXPECT_EQ(ReadJpeg(jpeg), c.read.empty() ? c.text : c.read);
  }
}

// zbar reads only where zxing-cpp's readings see no symbol at all: a page on which they see
// one in error keeps that error, even when zbar would read a label on it.
TEST(BarcodeReaderTest, ZbarDoesNotOverruleASymbolInError) {
  // The photographed label of zbar's reading above, and below it on white a code failing its
  // check.
  const auto worn = test::WornLinearLabel("Code39", "PZN-4711", 25);
  Bitmap page = test::WhitePage(worn.page.width, worn.page.height + 400);
  std::copy(worn.page.rgb.begin(), worn.page.rgb.end(), page.rgb.begin());
  test::DrawEan13WithWrongCheckDigit(page, 200, worn.page.height + 100, 3, 200);
  const std::string jpeg = EncodeJpeg(page, worn.quality);
  EXPECT_EQ(FirstReading(jpeg), std::vector<std::string>{"error"});
  EXPECT_EQ(ZbarTexts(DecodeJpegToGrey(jpeg), BarcodeReaderSettings()),
            std::vector<std::string>{"PZN-4711"});
  EXPECT_EQ(ReadJpeg(jpeg), "error: Unbekannter Fehler im Barcode");
}

// zbar reads only the formats of the settings it is given, and gives a symbol's text as the
// library would with those settings: a label of a format left out gives nothing, a UPC-A
// label read with EAN-13 alone gives the thirteen digits of EAN-13.
TEST(BarcodeReaderTest, ZbarTakesOnlyTheFormatsOfTheSettings) {
  const struct {
    const char* format;
    std::string text;
    unsigned seed;                              // of test::WornLinearLabel
    std::vector<ZXing::BarcodeFormat> without;  // settings' formats taken out
    std::vector<std::string> texts;
  } kCases[] = {
      {"Code39", "PZN-4711", 25, {}, {"PZN-4711"}},
      {"Code39", "PZN-4711", 25, {ZXing::BarcodeFormat::Code39}, {}},
      {"Codabar", "A40156B", 25, {}, {"40156"}},
      {"Codabar", "A40156B", 25, {ZXing::BarcodeFormat::Codabar}, {}},
      {"UPCA", "036000291452", 25, {}, {"036000291452"}},
      {"UPCA", "036000291452", 25, {ZXing::BarcodeFormat::UPCA}, {"0036000291452"}},
      {"UPCA", "036000291452", 25, {ZXing::BarcodeFormat::UPCA, ZXing::BarcodeFormat::EAN13}, {}},
      {"EAN13", "4006381333931", 25, {ZXing::BarcodeFormat::EAN13}, {}},
      {"UPCE", "01234565", 25, {}, {"01234565"}},
      {"UPCE", "01234565", 25, {ZXing::BarcodeFormat::UPCE}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " without " + std::to_string(c.without.size()));
    const auto worn = test::WornLinearLabel(c.format, c.text, c.seed);
    ZXing::ReaderOptions options = BarcodeReaderSettings();
    std::vector<ZXing::BarcodeFormat> formats;
    for (const auto f : options.formats()) {
      if (std::find(c.without.begin(), c.without.end(), SettingsFormat(f)) == c.without.end()) {
        formats.push_back(f);
      }
    }
    options.setFormats(ZXing::BarcodeFormats(std::move(formats)));
    const GreyImage grey = DecodeJpegToGrey(EncodeJpeg(worn.page, worn.quality));
    EXPECT_EQ(ZbarTexts(grey, options), c.texts);
  }
}

// Worn and photographed labels of every linear format, drawn by seeds: never a wrong text,
// and at least the pages that the reader read when it was written (zbar among its readings).
// linear_pages measures the same over many more seeds.
TEST(BarcodeReaderTest, WornLinearLabelsNeverGiveAWrongText) {
  const struct {
    const char* format;
    std::string text;
    int read;            // of the seeds' pages, at least
    std::string answer;  // the reader's text, when not `text`
  } kCases[] = {
      // zxing-cpp's readings alone read 0 of each but UPC-E and ITF (1 each).
      {"Code128", "Patient 4711", 1},
      {"Code39", "PZN-4711", 2},
      {"Code93", "CODE 93", 2},
      {"EAN13", "4006381333931", 2},
      {"EAN8", "96385074", 2},
      {"UPCA", "036000291452", 2},
      {"UPCE", "01234565", 2},
      {"ITF", "00012345678905", 1},
      {"Codabar", "A40156B", 2, "40156"},
  };
  constexpr unsigned kFirstSeed = 23, kSeeds = 4;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    const std::string expected = c.answer.empty() ? c.text : c.answer;
    int read = 0;
    for (unsigned seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
      const auto worn = test::WornLinearLabel(c.format, c.text, seed);
      const std::string answer = ReadJpeg(EncodeJpeg(worn.page, worn.quality));
      EXPECT_TRUE(answer == expected || answer.starts_with("error: "))
          << worn.draw << ": " << answer;
      read += answer == expected;
    }
    EXPECT_GE(read, c.read);
  }
}

// Blurred photographs of UPC-A and EAN-13 labels on which one reading decodes another valid
// text: zbar an EAN-8 or UPC-E inside the EAN-13 label, where no reading of the library sees
// a symbol; the library a garbled text that only it reads. Each gave that text as "OK" with
// zxing-cpp 2.3.0 and the reader before the second look. A check digit lets such a text
// through, so it is taken only on a second look, which these fail: the page is in error or
// has no barcode, never the wrong text.
TEST(BarcodeReaderTest, BlurredPhotographsNeverGiveAnotherValidText) {
  const struct {
    const char* format;
    std::string text;
    unsigned seed;      // of test::BlurredPhotographedLabel
    std::string wrong;  // the text one reading decodes
    bool by_zbar;
  } kCases[] = {
      {"UPCA", "036000291452", 2427, "08366805", true},
      {"UPCA", "036000291452", 3895, "04368205", true},
      {"UPCA", "036000291452", 9686, "02148917", true},
      {"EAN13", "4006381333931", 456, "01484336", true},
      {"EAN13", "4006381333931", 491, "01484336", true},
      {"EAN13", "4006381333931", 547, "01484336", true},
      {"EAN13", "4006381333931", 1371, "01484336", true},
      {"EAN13", "4006381333931", 1676, "01484336", true},
      // A UPC-E read in the EAN-13 label's left half, whose thin bars blur left grey beside
      // black ones (341) or a dark band of the light left a few grey levels above its spaces
      // (1337).
      {"EAN13", "4006381333931", 341, "07424336", true},
      {"EAN13", "4006381333931", 1337, "01484336", true},
      {"EAN13", "4006381333931", 484, "1049381333931", false},
      {"EAN13", "4006381333931", 1021, "1049381333931", false},
      {"UPCA", "036000291452", 1369, "036000221442", false},
  };
  for (const auto& c : kCases) {
    const auto worn = test::BlurredPhotographedLabel(c.format, c.text, c.seed);
    SCOPED_TRACE(worn.draw);
    const std::string jpeg = EncodeJpeg(worn.page, worn.quality);
    // Still worn so: the reading decodes the wrong text.
    if (c.by_zbar) {
      EXPECT_EQ(ZbarTexts(DecodeJpegToGrey(jpeg), BarcodeReaderSettings()),
                std::vector<std::string>{c.wrong});
    } else {
      std::vector<std::string> seen;
      for (const auto binarizer :
           {ZXing::Binarizer::FixedThreshold, ZXing::Binarizer::GlobalHistogram,
            ZXing::Binarizer::LocalAverage}) {
        const auto more = FirstReading(jpeg, binarizer);
        seen.insert(seen.end(), more.begin(), more.end());
      }
      EXPECT_NE(std::find(seen.begin(), seen.end(), c.wrong), seen.end());
    }
    const std::string answer = ReadJpeg(jpeg);
    EXPECT_TRUE(answer == c.text || answer == "error: Unbekannter Fehler im Barcode" ||
                answer == "error: no barcode")
        << answer;
  }
}

// Worn PDF417 labels: those that zxing-cpp 1.4 read and the reader on zxing-cpp 2.3.0 did
// not are read (several only when their region is read again enlarged or turned), and those
// that the library decodes as garbage, its error correction used up, give no text.
TEST(BarcodeReaderTest, WornPdf417Labels) {
  const struct {
    unsigned seed;  // of test::WornPdf417Label
    bool read;      // the label's text; else an error, never another text
  } kCases[] = {
      {28, true},  {30, true},  {38, true},  {46, true},   {110, true},  {173, true},  {218, true},
      {248, true}, {16, false}, {55, false}, {153, false}, {247, false}, {257, false}, {370, false},
  };
  for (const auto& c : kCases) {
    const auto worn = test::WornPdf417Label(c.seed);
    SCOPED_TRACE("seed " + std::to_string(c.seed) + ": " + worn.label.draw);
    const std::string answer = ReadJpeg(EncodeJpeg(worn.label.page, worn.label.quality));
    if (c.read) {
      EXPECT_EQ(answer, worn.text);
    } else {
      EXPECT_TRUE(answer == worn.text || answer.starts_with("error: ")) << answer;
    }
  }
}

// Interleaved 2 of 5 has no check digit in the settings and any even length from six digits,
// so a worn label read in part is a whole, shorter symbol to the library: on these pages its
// readings decode "00012345" (bars broken up) and "0001234567" (a line through the skewed
// label leaving it at its bottom edge). Bars beside the symbol, or another text in its
// region, dispute it.
TEST(BarcodeReaderTest, ItfReadInPartIsNoText) {
  for (const unsigned seed : {32u, 133u}) {
    const auto worn = test::WornLinearLabel("ITF", "00012345678905", seed);
    const std::string answer = ReadJpeg(EncodeJpeg(worn.page, worn.quality));
    EXPECT_TRUE(answer == "00012345678905" || answer.starts_with("error: "))
        << "seed " << seed << ", " << worn.draw << ": " << answer;
  }
}

}  // namespace
}  // namespace quilmo::scan
