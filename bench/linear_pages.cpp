// linear_pages: what zbar adds to zxing-cpp's readings on worn and photographed linear
// labels. For each linear format, `seeds` pages (default 100): a label drawn with a random
// module and height, then worn by a seeded draw of tilt (10 to 20 degrees, as photographed),
// skew, blur, uneven light, low contrast, a lower resolution and speckles, and JPEG at a
// random quality. Each page is read by zxing-cpp's readings alone and by the whole reader;
// prints per format the pages read before and after, and the wrong texts of each (a text
// other than the label's). Usage: linear_pages [seeds] [first seed].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "scan/barcode_reader.h"
#include "scan/page_image.h"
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

// The page of `label` worn by the draw of `seed`, as JPEG.
std::string WornPage(const Label& label, unsigned seed) {
  std::mt19937 random(seed);
  const auto between = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const auto chance = [&](double p) { return between(0, 1) < p; };
  Bitmap page = test::WhitePage(900, 700);
  const int module = 2 + static_cast<int>(random() % 3);
  const int height = 60 + static_cast<int>(random() % 120);
  test::DrawBarcode(page, label.format, label.text, 80 + static_cast<int>(random() % 60),
                    200 + static_cast<int>(random() % 200), module, height);
  test::Wear wear;
  if (chance(0.6)) wear.tilt_degrees = (chance(0.5) ? 1 : -1) * between(10, 20);
  if (chance(0.4)) wear.skew_degrees = between(-12, 12);
  if (chance(0.5)) wear.scale = between(0.5, 1);
  wear.blur = static_cast<int>(random() % 4);
  if (chance(0.6)) wear.uneven = 60 + static_cast<int>(random() % 170);
  if (chance(0.4)) {
    wear.dark = static_cast<int>(random() % 90);
    wear.light = 160 + static_cast<int>(random() % 96);
  }
  if (chance(0.2)) wear.speckle = between(0, 0.01);
  wear.upside_down = chance(0.25);
  const int quality = 30 + static_cast<int>(random() % 60);
  return scan::EncodeJpeg(test::Worn(page, wear), quality);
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
  std::printf("%-8s %6s %8s %8s %8s %8s %8s\n", "format", "pages", "before", "after",
              "wrong<", "wrong>", "by zbar");
  int total[6] = {};
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& label : kLabels) {
    const std::string expected = label.read ? label.read : label.text;
    int before = 0, after = 0, wrong_before = 0, wrong_after = 0, zbar = 0;
    for (unsigned seed = first; seed < first + seeds; ++seed) {
      const std::string jpeg = WornPage(label, seed);
      const std::string alone = Read(jpeg, false);
      // zbar runs only where zxing-cpp's readings find nothing: elsewhere both answers are one.
      const std::string whole = alone == "error: no barcode" ? Read(jpeg, true) : alone;
      before += alone == expected;
      after += whole == expected;
      const bool wrong_alone = !alone.starts_with("error: ") && alone != expected;
      const bool wrong_whole = !whole.starts_with("error: ") && whole != expected;
      wrong_before += wrong_alone;
      wrong_after += wrong_whole;
      zbar += whole != alone;
      if (wrong_whole && !wrong_alone) {
        std::printf("  %s seed %u: zbar read \"%s\"\n", label.format, seed, whole.c_str());
      }
    }
    std::printf("%-8s %6u %8d %8d %8d %8d %8d\n", label.format, seeds, before, after, wrong_before,
                wrong_after, zbar);
    const int row[6] = {static_cast<int>(seeds), before, after, wrong_before, wrong_after, zbar};
    for (int i = 0; i < 6; ++i) total[i] += row[i];
  }
  std::printf("%-8s %6d %8d %8d %8d %8d %8d\n", "all", total[0], total[1], total[2], total[3],
              total[4], total[5]);
  std::printf("%.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
