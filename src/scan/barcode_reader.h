// The barcode reader of the scan tool: every format, the tool's reader settings, on a JPEG
// page.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <string>
#include <string_view>
#include <vector>

namespace ZXing {
class Barcode;
class ReaderOptions;
}  // namespace ZXing

namespace quilmo::scan {

// The reader settings of every decode: all formats, try harder, rotate, invert and
// downscale, fixed threshold, at least two lines, up to 255 symbols, failed symbols
// returned, human-readable text.
const ZXing::ReaderOptions& BarcodeReaderSettings();

// The settings' format (one of its 17: ZXing::BarcodeFormat::Aztec, ..., DataBar,
// DataBarExp for DataBar Expanded, ..., QRCode, MicroQRCode) that a symbol the library reports
// as `format` is, None for a format the settings do not read.
ZXing::BarcodeFormat SettingsFormat(ZXing::BarcodeFormat format);

// The settings' name of that format ("Code 39", "DataBar Expanded", "DataMatrix", "QR Code",
// ...), empty for a format the settings do not read.
std::string_view SettingsFormatName(ZXing::BarcodeFormat format);

// A symbol as the settings read it: its settings' format and its text, UPC-A in twelve digits
// (an EAN-13 symbol with a leading 0 when `options` read UPC-A), UPC-E in the eight digits
// printed, Codabar without its start and end characters, DataBar as its fourteen digits.
struct SettingsRead {
  ZXing::BarcodeFormat format;
  std::string text;
};
SettingsRead SettingsText(const ZXing::Barcode& barcode, const ZXing::ReaderOptions& options);

// The readings a page may get beyond zxing-cpp's own: the tool uses them all; a measurement
// leaves one out to see what it adds.
struct BarcodeReadings {
  bool zbar = true;  // zbar for the linear formats, where zxing-cpp's readings find nothing
};

// Reads the barcodes of a JPEG page with every format and the reader settings of the tool;
// light codes on a dark ground are read too, DataMatrix and Aztec codes anywhere on the page
// and MaxiCodes however the page is turned; linear codes that zxing-cpp does not find at all
// are read with zbar. Sightings of one symbol that disagree give a text only when a second,
// independent reading of the symbol's region agrees, and so does a text of EAN, UPC, ITF,
// Code 39 or Codabar, which a check digit at most protects. No page content ends the program.
// Returns the text of the last symbol. Throws std::runtime_error "no barcode" when none is
// found, "Unbekannter Fehler im Barcode" when a found symbol cannot be decoded or is disputed,
// or the decoder's own message.
std::string DecodeBarcodeFromJpeg(std::string_view jpeg, const BarcodeReadings& readings = {});

struct GreyImage;

// zbar's reading of a grey page for the linear formats of `options`, the one the reader takes
// where zxing-cpp's readings find nothing: the texts of the symbols it counts, as the settings
// give them, in the reader's order.
std::vector<std::string> ZbarTexts(const GreyImage& page, const ZXing::ReaderOptions& options);

}  // namespace quilmo::scan
