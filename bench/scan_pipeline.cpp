// scan_pipeline: an A4 page at 300 dpi with a QR code through the tool's image and barcode
// steps (crop decision, JPEG, Base64, barcode), against libjpeg-turbo encode + decode and a
// zxing-cpp read of the same page in the same run; then the whole Scanvo program (process
// start to exit) scanning that page from an image-folder source, with the page faults and
// CPU time of the program; and the barcode step alone against the reader of before, and
// with and without zbar's reading.
// Targets: time ratio <= 1.3, peak memory <= 3 times the raw page, barcode step at most a
// tenth slower than before, whole run <= 1.2 times the tool pipeline with at most 500 page
// faults.
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/random.h"
#include "scan/barcode_reader.h"
#include "scan/page_image.h"
#include "support/page_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

long MaxRssKiB() { return static_cast<long>(quilmo::platform::PeakMemoryBytes() / 1024); }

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
  // The tool's steps for format a4: the whole page (no crop, no copy), JPEG at quality 50,
  // Base64, barcode.
  // Milliseconds of one round of them.
  const auto tool_round = [&] {
    auto t0 = Clock::now();
    const std::string jpeg = scan::EncodeJpeg(page, 50);
    const std::string base64 = scan::JpegToBase64(jpeg);
    text = scan::DecodeBarcodeFromJpeg(jpeg);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  for (int round = 0; round < kRounds; ++round) tool.push_back(tool_round());
  const long rss_tool = MaxRssKiB();

  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    const std::string jpeg = scan::EncodeJpeg(page, 50);
    const Bitmap bgr = scan::DecodeJpeg(jpeg, scan::PixelOrder::kBgr);
    const auto results =
        ZXing::ReadBarcodes(ZXing::ImageView(reinterpret_cast<const uint8_t*>(bgr.rgb.data()),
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

  // The barcode step alone, on this page and on a page without a code (where every step of
  // the reader runs), as a multiple of a JPEG encode and decode of the page, so that the
  // figure compares across machines with the one of the reader before zxing-cpp 2.3.0.
  const auto median_ms = [](const auto& work) {
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      work();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(ms);
  };
  const std::string with_code = scan::EncodeJpeg(page, 50);
  const std::string without_code = scan::EncodeJpeg(test::WhitePage(page.width, page.height), 50);
  const double t_jpeg =
      median_ms([&] { scan::DecodeJpeg(scan::EncodeJpeg(page, 50), scan::PixelOrder::kBgr); });
  const double t_code = median_ms([&] { scan::DecodeBarcodeFromJpeg(with_code); });
  // The page without a code read with `readings`: the median time, and the median processor
  // time of all threads (in `cpu_ms`), which a busy machine changes less.
  const auto none_ms = [&](const scan::BarcodeReadings& readings, double& cpu_ms) {
    std::vector<double> cpu;
    const double ms = median_ms([&] {
      const std::clock_t c0 = std::clock();
      try {
        scan::DecodeBarcodeFromJpeg(without_code, readings);
      } catch (const std::runtime_error&) {
      }
      cpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    });
    cpu_ms = Median(cpu);
    return ms;
  };
  double c_none = 0, c_none_zxing = 0;
  const double t_none = none_ms({}, c_none);
  // The same without zbar, which reads only pages where zxing-cpp's readings find nothing:
  // what it adds to a page without a code (target: at most half again).
  const double t_none_zxing = none_ms({.zbar = false}, c_none_zxing);
  const double t_code_zxing =
      median_ms([&] { scan::DecodeBarcodeFromJpeg(with_code, {.zbar = false}); });
  // Measured with the reader on zxing-cpp 1.4.0 (its own pyramid, copy of the process and
  // blob search), Linux build, on a machine of the project's kind; the Windows build's JPEG
  // library has no SIMD code, so its multiples are smaller and compare only with each other.
  constexpr double kBeforeCode = 2.8, kBeforeNone = 10.4;
  std::printf(
      "barcode step, page with a code:    %.1f ms = %.2f x a JPEG encode+decode (Linux "
      "before zxing-cpp 2.3.0: %.2f x; target <= %.2f)\n",
      t_code, t_code / t_jpeg, kBeforeCode, kBeforeCode * 1.1);
  std::printf(
      "barcode step, page without a code: %.1f ms = %.2f x a JPEG encode+decode (Linux "
      "before zxing-cpp 2.3.0: %.2f x; target <= %.2f)\n",
      t_none, t_none / t_jpeg, kBeforeNone, kBeforeNone * 1.1);
  std::printf(
      "zbar's part: page with a code %.1f ms against %.1f ms without zbar (%.2f x); "
      "page without a code %.1f ms against %.1f ms (%.2f x, target <= 1.5), processor "
      "time %.1f ms against %.1f ms (%.2f x)\n",
      t_code, t_code_zxing, t_code / t_code_zxing, t_none, t_none_zxing, t_none / t_none_zxing,
      c_none, c_none_zxing, c_none / c_none_zxing);

  // The whole program on the same page: as raw pixels (a binary PNM, as a scanner hands
  // them over) and, for comparison, as a PNG that is inflated first.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("quilmo-scan-bench-" + std::to_string(platform::RandomBelow(1u << 30)));
  fs::create_directories(dir / "raw");
  fs::create_directories(dir / "png");
  std::string pnm =
      "P6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
  pnm.append(reinterpret_cast<const char*>(page.rgb.data()), page.rgb.size());
  platform::WriteFileBytes(dir / "raw" / "Flachbett.ppm", pnm);
  test::WritePng(dir / "png" / "Flachbett.png", page);
  // Scanvo beside the benchmarks' directory, with this program's file name extension, copied
  // into a folder of its own where its Scanvo.conf names the page's folder as its source.
  const fs::path scanvo_name = "Scanvo" + platform::PathToUtf8(platform::ProgramPath().extension());
  fs::create_directories(dir / "installed");
  // Scanvo takes a Scanvo.conf only where nobody else can change it.
  for (const fs::path& folder : {dir, dir / "installed"}) fs::permissions(folder, fs::perms(0755));
  const fs::path scanvo = dir / "installed" / scanvo_name;
  fs::copy_file(platform::ProgramDir().parent_path() / "bin" / scanvo_name, scanvo);
  // The runs of the program on one page: their times and page faults.
  struct WholeRuns {
    std::vector<double> ms, cpu_ms, page_faults;
    double Ms() const { return Median(ms); }
    double CpuMs() const { return Median(cpu_ms); }
    long PageFaults() const { return static_cast<long>(Median(page_faults)); }
  };
  // One run of the program on the page in `folder`, added to `runs`; false when it failed.
  const auto whole_run = [&](const char* folder, WholeRuns& runs) {
    platform::WriteFileBytes(dir / "installed" / "Scanvo.conf",
                             "imagesources=" + platform::PathToUtf8(dir / folder) + "\r\n");
    auto t0 = Clock::now();
    platform::ChildCost cost;
    const int exit_code = platform::RunAndWait(
        {platform::PathToUtf8(scanvo), "hidden", "outfile=" + platform::PathToUtf8(dir / "r.json"),
         "filename=" + platform::PathToUtf8(dir / "p.jpg"), "barcode=1"},
        &cost);
    const auto result = platform::ReadFileBytes(dir / "r.json");
    if (exit_code != 0 || !result || result->find(text) == std::string::npos) return false;
    runs.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    runs.cpu_ms.push_back(cost.cpu_ms);
    runs.page_faults.push_back(static_cast<double>(cost.page_faults));
    return true;
  };
  // Whole runs on the raw page in turns with rounds of the tool pipeline in this process, so
  // that both meet the machine alike; then runs on the PNG page.
  std::vector<double> tool_beside;
  WholeRuns raw;
  WholeRuns png;
  bool ran = true;
  for (int round = 0; round < kRounds + 2 && ran; ++round) {
    tool_beside.push_back(tool_round());
    ran = whole_run("raw", raw);
  }
  for (int round = 0; round < kRounds + 2 && ran; ++round) ran = whole_run("png", png);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!ran) return 1;
  std::printf(
      "whole run, raw page:  %.1f ms, %.1f ms CPU, %ld page faults (median of %d, "
      "process start to exit)\n",
      raw.Ms(), raw.CpuMs(), raw.PageFaults(), kRounds + 2);
  std::printf(
      "whole run, PNG page:  %.1f ms, %.1f ms CPU, %ld page faults (inflating the PNG "
      "included)\n",
      png.Ms(), png.CpuMs(), png.PageFaults());
  std::printf(
      "whole run ratio: %.2f x the tool pipeline run in turns with it (target <= 1.2), "
      "%ld page faults (target <= 500)\n",
      raw.Ms() / Median(tool_beside), raw.PageFaults());
  return 0;
}
