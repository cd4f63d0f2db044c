// The Scanvo program as a caller starts it: image-folder sources, the SANE test backend,
// and the exit codes of runs that cannot scan.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "scan/page_image.h"
#include "support/lines.h"
#include "support/page_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

namespace fs = std::filesystem;
const fs::path kScanvo = fs::path(QUILMO_BIN_DIR) / "Scanvo";

class ScanvoProgramTest : public ::testing::Test {
 protected:
  ScanvoProgramTest() {
    Bitmap page = WhitePage(1240, 1754);
    DrawQrCode(page, "Versichertenkarte 0815", 150, 150, 400);
    WritePng(sources_ / "Flachbett.png", page);
    WritePng(sources_ / "WIA-Kamera.png", WhitePage(640, 480));
    sources_.Write("notes.txt", "not an image");
  }
  ProcessResult Run(const std::vector<std::string>& args, const fs::path& folder) {
    return RunProgram(kScanvo, args, {{"SCANVO_IMAGE_SOURCES", folder.string()}}, work_.path());
  }
  TempDir sources_;
  TempDir work_;
};

TEST_F(ScanvoProgramTest, ScansWritesBothFilesAndReadsTheCode) {
  const auto r =
      Run({"hidden", "outfile=r.json", "filename=p.jpg", "barcode=1", "defaultScanner=flachbett"},
          sources_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = CrLfLines(work_.Read("r.json"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "\"barcode\":\"Versichertenkarte 0815\",");
  EXPECT_EQ(lines[2], "\"scanners\":\"Flachbett\tWIA-Kamera\t\",");
  EXPECT_EQ(lines[5], "\"barcodestatus\":\"OK\",");
  EXPECT_EQ(lines[6], "\"usedscanner\":\"Flachbett\",");
  const std::string jpeg = work_.Read("p.jpg");
  EXPECT_EQ(lines[7], "\"base64\":\"" + Base64Encode(jpeg) + "\",");
  EXPECT_EQ(scan::DecodeJpegToBgr(jpeg).width, 1240);
}

TEST_F(ScanvoProgramTest, SevenLinesOnStandardOutputWithoutOutfile) {
  const auto r = Run({"hidden"}, sources_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(r.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "WIA-Kamera");  // a WIA source is preferred
}

TEST_F(ScanvoProgramTest, ReaderThatClosesStandardOutputDoesNotKillTheRun) {
  // The failed write is ignored and the watchdog ends the run after its 20 seconds.
  const auto r = RunProgram(
      "/bin/bash", {"-c", "\"$0\" hidden | true; echo ${PIPESTATUS[0]}", kScanvo.string()},
      {{"SCANVO_IMAGE_SOURCES", sources_.path().string()}}, work_.path(), std::chrono::seconds(60));
  EXPECT_EQ(r.out, "0\n") << r.err;
}

TEST_F(ScanvoProgramTest, ExitCodesOfRunsThatCannotScan) {
  TempDir empty;
  const struct {
    const char* name;
    std::vector<std::string> args;
    fs::path folder;
    int exit_code;
  } kCases[] = {
      {"scanner not installed",
       {"hidden", "outfile=r.json", "defaultScanner=Nirgends"},
       sources_.path(),
       5},
      {"no source at all", {"hidden", "outfile=r.json"}, empty.path(), 5},
      {"source folder missing", {"hidden", "outfile=r.json"}, empty / "missing", 5},
      {"dpi not a number", {"hidden", "outfile=r.json", "dpi=hoch"}, sources_.path(), 7},
      {"quality not a number", {"hidden", "quality=gut"}, sources_.path(), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    work_.Write("r.json", "older");
    const auto r = Run(c.args, c.folder);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 2) {
      EXPECT_EQ(work_.Read("r.json"), "older");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(ScanvoProgramTest, WindowRunScansLikeAHiddenRun) {
  const auto shown = RunProgram(
      kScanvo, {"outfile=r.json", "barcode=1", "defaultScanner=Flachbett"},
      {{"SCANVO_IMAGE_SOURCES", sources_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}},
      work_.path());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err.find("cannot be shown"), std::string::npos) << shown.err;
  EXPECT_EQ(CrLfLines(work_.Read("r.json")).at(1), "\"barcode\":\"Versichertenkarte 0815\",");

  // A program installed without its window module scans without a window.
  TempDir alone;
  fs::copy_file(kScanvo, alone / "Scanvo");
  const auto no_module = RunProgram(
      alone / "Scanvo", {"outfile=r1.json"},
      {{"SCANVO_IMAGE_SOURCES", sources_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}},
      work_.path());
  EXPECT_EQ(no_module.exit_code, 0);
  EXPECT_NE(no_module.err.find("the window cannot be shown"), std::string::npos) << no_module.err;
  EXPECT_EQ(CrLfLines(work_.Read("r1.json")).size(), 10u);

  const auto no_display = RunProgram(kScanvo, {"outfile=r2.json"},
                                     {{"SCANVO_IMAGE_SOURCES", sources_.path().string()},
                                      {"QT_QPA_PLATFORM", ""},
                                      {"DISPLAY", ""},
                                      {"WAYLAND_DISPLAY", ""}},
                                     work_.path());
  EXPECT_EQ(no_display.exit_code, 0);
  EXPECT_NE(no_display.err.find("no display"), std::string::npos) << no_display.err;
  EXPECT_EQ(CrLfLines(work_.Read("r2.json")).size(), 10u);
}

TEST(ScanvoSaneTest, ScansAPageFromTheSaneTestDevice) {
  TempDir config;
  config.Write("dll.conf", "test\n");
  TempDir work;
  const auto r = RunProgram(
      kScanvo, {"hidden", "outfile=r.json", "filename=p.jpg", "dpi=75", "defaultScanner=test:0"},
      {{"SANE_CONFIG_DIR", config.path().string()}, {"SCANVO_IMAGE_SOURCES", ""}}, work.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(work.Read("r.json"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[6], "\"usedscanner\":\"test:0\",");
  EXPECT_NE(lines[2].find("test:0\t"), std::string::npos);
  const auto page = scan::DecodeJpegToBgr(work.Read("p.jpg"));
  // The test device's area is at most 200 x 200 mm: A4 is clipped to it, at 75 dpi.
  EXPECT_NEAR(page.width, 200 / 25.4 * 75, 3);
  EXPECT_NEAR(page.height, 200 / 25.4 * 75, 3);
}

}  // namespace
}  // namespace quilmo::test
