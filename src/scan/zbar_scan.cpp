// zbar 0.23 through its C interface: an image scanner with only the asked formats enabled.
#include "scan/zbar_scan.h"

#include <zbar.h>

#include <algorithm>
#include <memory>

namespace quilmo::scan {
namespace {

using namespace zbar;

// This mapping is used in both directions: to switch on the asked formats, and to find which asked
// format a reported symbol belongs to. Each format therefore needs a zbar type of its own.
zbar_symbol_type_t ZbarType(ZbarFormat format) {
  switch (format) {
    case ZbarFormat::kEan8:
      return ZBAR_EAN8;
    case ZbarFormat::kUpcE:
      return ZBAR_UPCE;
    case ZbarFormat::kUpcA:
      return ZBAR_UPCA;
    case ZbarFormat::kEan13:
      return ZBAR_EAN13;
    case ZbarFormat::kItf:
      return ZBAR_I25;
    case ZbarFormat::kCodabar:
      return ZBAR_CODABAR;
    case ZbarFormat::kCode39:
      return ZBAR_CODE39;
    case ZbarFormat::kCode93:
      return ZBAR_CODE93;
    case ZbarFormat::kCode128:
      return ZBAR_CODE128;
  }
  // Reached only by a value outside the enum. With no default label, a compiler can warn about a
  // format left out of the switch.
  return ZBAR_NONE;
}

}  // namespace

std::vector<ZbarSymbol> ScanWithZbar(const uint8_t* pixels, int width, int height,
                                     const std::vector<ZbarFormat>& formats, int itf_min_length) {
  // Sizes must be positive before the casts to unsigned below, where a negative one would turn
  // into a huge size.
  if (formats.empty() || width <= 0 || height <= 0) return {};
  const std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(
      zbar_image_scanner_create(), zbar_image_scanner_destroy);
  // Every symbology off (QR and SQ codes are the image scanner's own), then the asked ones on.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_SQCODE, ZBAR_CFG_ENABLE, 0);
  for (const auto format : formats) {
    zbar_image_scanner_set_config(scanner.get(), ZbarType(format), ZBAR_CFG_ENABLE, 1);
  }
  // This sets only a length and enables nothing, so it does no harm when Interleaved 2 of 5 was
  // not asked for.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_I25, ZBAR_CFG_MIN_LEN, itf_min_length);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_X_DENSITY, 1);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_Y_DENSITY, 1);
  const std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> image(zbar_image_create(),
                                                                     zbar_image_destroy);
  // Y800 is zbar's name for 8-bit grey, one byte a pixel, so a 300 x 200 page is 60000 bytes.
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The page's own pixels, not a copy; zbar does not free them.
  zbar_image_set_data(image.get(), pixels, static_cast<unsigned long>(width) * height, nullptr);
  std::vector<ZbarSymbol> symbols;
  // Zero means nothing found and a negative result means an error; the caller gets an empty list
  // for both.
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return symbols;
  for (auto* symbol = zbar_image_first_symbol(image.get()); symbol;
       symbol = zbar_symbol_next(symbol)) {
    const auto type = zbar_symbol_get_type(symbol);
    // A symbol of a type that was not asked for is dropped. So is one without points, because the
    // box below starts from point 0.
    const auto format = std::find_if(formats.begin(), formats.end(),
                                     [&](ZbarFormat f) { return ZbarType(f) == type; });
    const unsigned points = zbar_symbol_get_loc_size(symbol);
    if (format == formats.end() || points == 0) continue;
    // The explicit length keeps NUL bytes inside the text, and the copy outlives the image that
    // owns the symbol.
    ZbarSymbol s{*format,
                 std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol))};
    s.lines = zbar_symbol_get_quality(symbol);
    // The box starts as the first point and grows: (10,5), (40,5), (25,9) give left 10, right 40,
    // top 5, bottom 9, edges included.
    s.left = s.right = zbar_symbol_get_loc_x(symbol, 0);
    s.top = s.bottom = zbar_symbol_get_loc_y(symbol, 0);
    for (unsigned i = 1; i < points; ++i) {
      s.left = std::min(s.left, zbar_symbol_get_loc_x(symbol, i));
      s.right = std::max(s.right, zbar_symbol_get_loc_x(symbol, i));
      s.top = std::min(s.top, zbar_symbol_get_loc_y(symbol, i));
      s.bottom = std::max(s.bottom, zbar_symbol_get_loc_y(symbol, i));
    }
    const auto orientation = zbar_symbol_get_orientation(symbol);
    // An unknown orientation counts as read along the rows.
    s.along_columns = orientation == ZBAR_ORIENT_RIGHT || orientation == ZBAR_ORIENT_LEFT;
    // ZBAR_MOD_GS1 is a bit number, not a mask, hence the shift.
    s.gs1 = (zbar_symbol_get_modifiers(symbol) >> ZBAR_MOD_GS1) & 1;
    symbols.push_back(std::move(s));
  }
  return symbols;
}

}  // namespace quilmo::scan
