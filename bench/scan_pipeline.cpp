// scan_pipeline: an A4 page at 300 dpi with a QR code through the tool's image and barcode
// steps (crop decision, JPEG, Base64, barcode), against libjpeg-turbo encode + decode and a
// zxing-cpp read of the same page in the same run. Targets: time ratio <= 1.3, peak memory
// <= 3 times the raw page.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/base64.h"
#include "scan/page_image.h"
#include "support/page_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

long MaxRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace quilmo;
  Bitmap page = test::WhitePage(2480, 3508);
  test::DrawQrCode(page, "Versichertenkarte 4711", 1800, 200, 500);
  const double raw_mib = static_cast<double>(page.rgb.size()) / (1 << 20);
  const long rss_before = MaxRssKiB();

  std::vector<double> tool, reference;
  std::string text;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    // The tool's steps for format a4: the whole page (no crop, no copy), JPEG at quality
    // 50, Base64, barcode.
    const std::string jpeg = scan::EncodeJpeg(page, 50);
    const std::string base64 = scan::JpegToBase64(jpeg);
    text = scan::DecodeBarcodeFromJpeg(jpeg);
    tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const long rss_tool = MaxRssKiB();

  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    const std::string jpeg = scan::EncodeJpeg(page, 50);
    scan::BgrImage bgr = scan::DecodeJpegToBgr(jpeg);
    const auto results =
        ZXing::ReadBarcodes(ZXing::ImageView(reinterpret_cast<const uint8_t*>(bgr.pixels.data()),
                                             bgr.width, bgr.height, ZXing::ImageFormat::BGR),
                            scan::BarcodeReaderSettings());
    if (results.empty()) return 1;
    reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  const double t_tool = Median(tool);
  const double t_ref = Median(reference);
  const double extra_mib = static_cast<double>(rss_tool - rss_before) / 1024;
  std::printf("page 2480 x 3508 RGB (%.1f MiB raw), code read: \"%s\"\n", raw_mib, text.c_str());
  std::printf("tool pipeline:      %.1f ms (median of %d)\n", t_tool, kRounds);
  std::printf("encode+decode+read: %.1f ms\n", t_ref);
  std::printf("time ratio: %.2f (target <= 1.3)\n", t_tool / t_ref);
  std::printf("peak memory: %.2f x the raw page (target <= 3)\n", (raw_mib + extra_mib) / raw_mib);
  return 0;
}
