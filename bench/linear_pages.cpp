// linear_pages: what zbar adds to zxing-cpp's readings on worn and photographed linear
// labels. For each linear format, `seeds` pages (default 100) of test::WornLinearLabel (tilted
// as photographed, skewed, blurred, unevenly lit, at low contrast or resolution, speckled,
// upside down, each by chance). Each page is read by zxing-cpp's readings alone and by the
// whole reader; prints per format the pages read before and after, and the wrong texts of
// each (a text other than the label's), what zbar adds, and on how many pages zbar would
// have given a wrong text had one scan line's reading counted ("zbar?"). Usage:
// linear_pages [seeds] [first seed] [show|-] [format|-] [blurred]; with "show", the draw of
// each page that zbar adds; with a format, that one alone; with "blurred", the pages are
// test::BlurredPhotographedLabel's instead (strongly blurred photographs, on which a reading
// decodes another valid text now and then). Wrong texts are always shown with their draw.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "scan/barcode_reader.h"
#include "scan/page_image.h"
#include "scan/zbar_scan.h"
#include "support/page_fixtures.h"

namespace {

using namespace quilmo;

struct Label {
  const char* format;
  const char* text;
  const char* read;  // the reader's text when not `text`
};
constexpr Label kLabels[] = {
    {"Code128", "Patient 4711", nullptr}, {"Code39", "PZN-4711", nullptr},
    {"Code93", "CODE 93", nullptr},       {"EAN13", "4006381333931", nullptr},
    {"EAN8", "96385074", nullptr},        {"UPCA", "036000291452", nullptr},
    {"UPCE", "01234565", nullptr},        {"ITF", "00012345678905", nullptr},
    {"Codabar", "A40156B", "40156"},
};

// Whether zbar, taken on any one line's word, would give a text other than `expected` on the
// page: what the reader's rule for zbar (three lines alike, no other text near) keeps out.
bool ZbarUnconfirmedWrong(const std::string& jpeg, const std::string& expected) {
  using scan::ZbarFormat;
  const scan::GreyImage grey = scan::DecodeJpegToGrey(jpeg);
  const std::vector<ZbarFormat> all = {
      ZbarFormat::kEan8,   ZbarFormat::kUpcE,   ZbarFormat::kUpcA,
      ZbarFormat::kEan13,  ZbarFormat::kItf,    ZbarFormat::kCodabar,
      ZbarFormat::kCode39, ZbarFormat::kCode93, ZbarFormat::kCode128};
  for (const auto& symbol :
       scan::ScanWithZbar(grey.pixels.data(), grey.width, grey.height, all, 6)) {
    std::string text = symbol.text;
    if (symbol.format == ZbarFormat::kCodabar && text.size() > 2)
      text = text.substr(1, text.size() - 2);
    if (symbol.format == ZbarFormat::kUpcA && text.size() == 13) text.erase(0, 1);
    if (text != expected) return true;
  }
  return false;
}

std::string Read(const std::string& jpeg, bool zbar) {
  try {
    return scan::DecodeBarcodeFromJpeg(jpeg, {.zbar = zbar});
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 100;
  const unsigned first = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const bool show = argc > 3 && std::string(argv[3]) == "show";
  const std::string only = argc > 4 && std::string(argv[4]) != "-" ? argv[4] : "";  // one format
  const bool blurred = argc > 5 && std::string(argv[5]) == "blurred";
  std::printf("%-8s %6s %8s %8s %8s %8s %8s %8s\n", "format", "pages", "before", "after", "wrong<",
              "wrong>", "by zbar", "zbar?");
  int total[7] = {};
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& label : kLabels) {
    if (!only.empty() && only != label.format) continue;
    const std::string expected = label.read ? label.read : label.text;
    int before = 0, after = 0, wrong_before = 0, wrong_after = 0, zbar = 0, unconfirmed = 0;
    for (unsigned seed = first; seed < first + seeds; ++seed) {
      const auto worn = blurred ? test::BlurredPhotographedLabel(label.format, label.text, seed)
                                : test::WornLinearLabel(label.format, label.text, seed);
      const std::string jpeg = scan::EncodeJpeg(worn.page, worn.quality);
      const std::string alone = Read(jpeg, false);
      // zbar runs only where zxing-cpp's readings find nothing: elsewhere both answers are one.
      const std::string whole = alone == "error: no barcode" ? Read(jpeg, true) : alone;
      if (alone == "error: no barcode") unconfirmed += ZbarUnconfirmedWrong(jpeg, expected);
      before += alone == expected;
      after += whole == expected;
      const bool wrong_alone = !alone.starts_with("error: ") && alone != expected;
      const bool wrong_whole = !whole.starts_with("error: ") && whole != expected;
      wrong_before += wrong_alone;
      wrong_after += wrong_whole;
      zbar += whole != alone;
      if (wrong_alone) {
        std::printf("  seed %u: zxing-cpp read \"%s\" (%s)\n", seed, alone.c_str(),
                    worn.draw.c_str());
      }
      if (wrong_whole && !wrong_alone) {
        std::printf("  seed %u: zbar read \"%s\" (%s)\n", seed, whole.c_str(), worn.draw.c_str());
      } else if (show && whole != alone) {
        std::printf("  seed %u: zbar adds (%s)\n", seed, worn.draw.c_str());
      }
    }
    std::printf("%-8s %6u %8d %8d %8d %8d %8d %8d\n", label.format, seeds, before, after,
                wrong_before, wrong_after, zbar, unconfirmed);
    const int row[7] = {
        static_cast<int>(seeds), before, after, wrong_before, wrong_after, zbar, unconfirmed};
    for (int i = 0; i < 7; ++i) total[i] += row[i];
  }
  std::printf("%-8s %6d %8d %8d %8d %8d %8d %8d\n", "all", total[0], total[1], total[2], total[3],
              total[4], total[5], total[6]);
  std::printf("%.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
