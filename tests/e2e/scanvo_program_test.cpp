// The Scanvo program as a caller starts it: image-folder sources, the SANE test backend,
// and the exit codes of runs that cannot scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base64.h"
#include "platform/system_error.h"
#include "scan/page_image.h"
#include "support/lines.h"
#include "support/page_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

namespace fs = std::filesystem;
const fs::path kScanvo = fs::path(QUILMO_BIN_DIR) / "Scanvo";

// Scanvo installed in a folder of its own, as an administrator installs it: the program (and
// its window module, unless left out), with Scanvo.conf beside it when written. The folders
// are root's or the test's own and only their owner may write them.
class InstalledScanvo {
 public:
  explicit InstalledScanvo(bool with_window = true) {
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::copy_file(kScanvo, program());
    if (with_window) {
      fs::copy_file(fs::path(QUILMO_BIN_DIR) / "libScanvoWindow.so", dir_ / "libScanvoWindow.so");
    }
  }
  fs::path program() const { return dir_ / "Scanvo"; }
  fs::path WriteConf(const std::string& lines) const {
    const fs::path conf = dir_.Write("Scanvo.conf", lines);
    fs::permissions(conf, fs::perms(0644));
    return conf;
  }

 private:
  TempDir dir_;
};

class ScanvoProgramTest : public ::testing::Test {
 protected:
  ScanvoProgramTest() {
    Bitmap page = WhitePage(1240, 1754);
    DrawQrCode(page, "Versichertenkarte 0815", 150, 150, 400);
    WritePng(sources_ / "Flachbett.png", page);
    WritePng(sources_ / "WIA-Kamera.png", WhitePage(640, 480));
    sources_.Write("notes.txt", "not an image");
    Sources(sources_.path());
  }
  // The installed Scanvo scans the pictures in `folder`, each page taking `delay_ms`.
  void Sources(const fs::path& folder, int delay_ms = 0) {
    installed_.WriteConf("imagesources=" + folder.string() +
                         "\r\nimagedelay=" + std::to_string(delay_ms) + "\r\n");
  }
  ProcessResult Run(const std::vector<std::string>& args, const fs::path& folder) {
    Sources(folder);
    return RunProgram(installed_.program(), args, {}, work_.path());
  }
  TempDir sources_;
  TempDir work_;
  InstalledScanvo installed_;
};

TEST_F(ScanvoProgramTest, ScansWritesBothFilesAndReadsTheCode) {
  // The scanner is asked for in lower case but the file is Flachbett.png, so the match must ignore
  // case. The usedscanner check below expects the spelling of the file name.
  const auto r =
      Run({"hidden", "outfile=r.json", "filename=p.jpg", "barcode=1", "defaultScanner=flachbett"},
          sources_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = CrLfLines(work_.Read("r.json"));
  // ASSERT stops the test here, because the indexed lines below would otherwise read past the end
  // of a shorter result.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "\"barcode\":\"Versichertenkarte 0815\",");
  // Every name is followed by a tab, the last one too, so two scanners give two tabs.
  EXPECT_EQ(lines[2], "\"scanners\":\"Flachbett\tWIA-Kamera\t\",");
  EXPECT_EQ(lines[5], "\"barcodestatus\":\"OK\",");
  EXPECT_EQ(lines[6], "\"usedscanner\":\"Flachbett\",");
  const std::string jpeg = work_.Read("p.jpg");
  // The base64 text must encode exactly the bytes of p.jpg. Encoding the page a second time with
  // other settings would fail here.
  EXPECT_EQ(lines[7], "\"base64\":\"" + Base64Encode(jpeg) + "\",");
  // The source page is 1240 pixels wide, so this also shows that the page was not scaled.
  EXPECT_EQ(scan::DecodeJpeg(jpeg).width, 1240);
}

TEST_F(ScanvoProgramTest, SevenLinesOnStandardOutputWithoutOutfile) {
  const auto r = Run({"hidden"}, sources_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(r.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "WIA-Kamera");  // a WIA source is preferred
}

TEST_F(ScanvoProgramTest, ReaderThatClosesStandardOutputEndsTheRunWithItsCode) {
  // The failed write does not kill the run by a signal: it ends at once with exit code 8 and
  // says why.
  const auto began = std::chrono::steady_clock::now();
  const auto r = RunProgram(
      "/bin/bash",
      {"-c", "\"$0\" hidden | true; echo ${PIPESTATUS[0]}", installed_.program().string()}, {},
      work_.path(), std::chrono::seconds(60));
  EXPECT_EQ(r.out, "8\n") << r.err;
  EXPECT_NE(r.err.find("Scanvo: Das Ergebnis kann nicht auf die Standardausgabe geschrieben "
                       "werden."),
            std::string::npos)
      << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// Every run that cannot give its result ends with a code of its own and one German line on
// standard error that says why, and leaves no result; only the watchdog waits its 20 seconds.
TEST_F(ScanvoProgramTest, FailedRunsSayWhyOnStandardError) {
  fs::permissions(work_.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(sources_.path(), fs::perms::all, fs::perm_options::add);
  fs::create_directory(work_ / "nur-lesen");
  fs::permissions(work_ / "nur-lesen", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int delay_ms;        // of each page
    bool as_other_user;  // run as nobody, to whom nur-lesen is read-only
    int exit_code;
    std::vector<std::string> said;  // all in the one line on standard error
    std::chrono::seconds within;
  } kCases[] = {
      {"outfile in a missing directory",
       {"hidden", "outfile=fehlt/r.json"},
       0,
       false,
       8,
       {"Scanvo: Die Ergebnisdatei (outfile) kann nicht geschrieben werden.", "fehlt/r.json",
        platform::SystemErrorText(ENOENT)},
       std::chrono::seconds(10)},
      {"outfile in a read-only directory",
       {"hidden", "outfile=nur-lesen/r.json"},
       0,
       true,
       8,
       {"Scanvo: Die Ergebnisdatei (outfile)", "nur-lesen/r.json",
        platform::SystemErrorText(EACCES)},
       std::chrono::seconds(10)},
      {"source slower than the watchdog",
       {"hidden", "outfile=r.json"},
       40000,
       false,
       9,
       {"Scanvo: Nach 20 Sekunden lag noch kein Ergebnis vor"},
       std::chrono::seconds(30)},
      {"scanner not found",
       {"hidden", "outfile=r.json", "defaultScanner=Nirgends"},
       0,
       false,
       5,
       {"Scanvo: Der Scanner \"Nirgends\" (defaultScanner) ist nicht vorhanden. Gefundene "
        "Scanner: \"Flachbett\", \"WIA-Kamera\"."},
       std::chrono::seconds(10)},
      {"dpi=abc",
       {"hidden", "outfile=r.json", "dpi=abc"},
       0,
       false,
       7,
       {"Scanvo: Das Argument dpi=abc kann nicht verwendet werden: \"abc\" ist keine ganze Zahl."},
       std::chrono::seconds(10)},
      {"dpi=0",
       {"hidden", "outfile=r.json", "dpi=0"},
       {},
       false,
       7,
       {"Scanvo: Das Argument dpi=0 kann nicht verwendet werden: Die Auflösung muss größer als 0 "
        "sein."},
       std::chrono::seconds(10)},
      {"quality=-3",
       {"hidden", "outfile=r.json", "quality=-3"},
       {},
       false,
       7,
       {"Scanvo: Das Argument quality=-3 kann nicht verwendet werden: Die JPEG-Qualität reicht "
        "von 1 bis 100."},
       std::chrono::seconds(10)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Sources(sources_.path(), c.delay_ms);
    const auto began = std::chrono::steady_clock::now();
    const auto r =
        c.as_other_user
            ? RunProgram("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                          installed_.program().string(), c.args[0], c.args[1]},
                         {}, work_.path(), std::chrono::seconds(60))
            : RunProgram(installed_.program(), c.args, {}, work_.path(), std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const auto& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work_ / "r.json"));
    EXPECT_FALSE(fs::exists(work_ / "fehlt"));
    EXPECT_FALSE(fs::exists(work_ / "nur-lesen/r.json"));
    EXPECT_LT(took, c.within);
    if (c.exit_code == 9) {
      EXPECT_GE(took, std::chrono::seconds(19));
    }
  }
}

// Under a German locale the system's reason comes in German, as the locale's messages have
// it (a private copy of de_DE.UTF-8, so that the machine's locales stay as they are).
TEST_F(ScanvoProgramTest, TheSystemsReasonComesInTheLocalesLanguage) {
  TempDir locales;
  const auto made = RunProgram("/usr/bin/localedef",
                               {"-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
  if (made.exit_code != 0 || !fs::exists("/usr/share/locale/de/LC_MESSAGES/libc.mo")) {
    GTEST_SKIP() << "no German locale data here: " << made.err;
  }
  for (const char* lang : {"de_DE.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    const auto r = RunProgram(
        installed_.program(), {"hidden", "outfile=fehlt/r.json"},
        {{"LOCPATH", locales.path().string()}, {"LANG", lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}},
        work_.path());
    EXPECT_EQ(r.exit_code, 8) << r.err;
    const bool german = std::string(lang) == "de_DE.UTF-8";
    EXPECT_EQ(r.err.find("Datei oder Verzeichnis nicht gefunden") != std::string::npos, german)
        << r.err;
    EXPECT_EQ(r.err.find("No such file or directory") != std::string::npos, !german) << r.err;
  }
}

TEST_F(ScanvoProgramTest, ExitCodesOfRunsThatCannotScan) {
  TempDir empty;
  // An existing folder without images and a folder that does not exist both end with 5, as an
  // unknown scanner does. An unusable dpi gives 7, but an unusable quality gives 2.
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
    // Written anew before each case, so that the check below proves a failed run leaves an earlier
    // result untouched.
    work_.Write("r.json", "older");
    const auto r = Run(c.args, c.folder);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // One line on standard error says why.
    EXPECT_TRUE(r.err.starts_with("Scanvo: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The case with code 2 names no outfile; for it only the code and the message are checked.
    if (c.exit_code != 2) {
      EXPECT_EQ(work_.Read("r.json"), "older");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(ScanvoProgramTest, WindowRunScansLikeAHiddenRun) {
  const auto shown =
      RunProgram(installed_.program(), {"outfile=r.json", "barcode=1", "defaultScanner=Flachbett"},
                 {{"QT_QPA_PLATFORM", "offscreen"}}, work_.path());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err.find("kann nicht angezeigt werden"), std::string::npos) << shown.err;
  EXPECT_EQ(CrLfLines(work_.Read("r.json")).at(1), "\"barcode\":\"Versichertenkarte 0815\",");

  // A program installed without its window module scans without a window.
  const InstalledScanvo alone(/*with_window=*/false);
  alone.WriteConf("imagesources=" + sources_.path().string() + "\r\n");
  const auto no_module = RunProgram(alone.program(), {"outfile=r1.json"},
                                    {{"QT_QPA_PLATFORM", "offscreen"}}, work_.path());
  EXPECT_EQ(no_module.exit_code, 0);
  EXPECT_NE(no_module.err.find("Scanvo: Das Fenster kann nicht angezeigt werden (" +
                               (alone.program().parent_path() / "libScanvoWindow.so").string() +
                               " fehlt); der Scan läuft ohne Fenster."),
            std::string::npos)
      << no_module.err;
  EXPECT_EQ(CrLfLines(work_.Read("r1.json")).size(), 10u);

  const auto no_display =
      RunProgram(installed_.program(), {"outfile=r2.json"},
                 {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, work_.path());
  EXPECT_EQ(no_display.exit_code, 0);
  EXPECT_NE(no_display.err.find("Scanvo: Es ist keine Anzeige erreichbar (DISPLAY oder "
                                "WAYLAND_DISPLAY); der Scan läuft ohne Fenster."),
            std::string::npos)
      << no_display.err;
  EXPECT_EQ(CrLfLines(work_.Read("r2.json")).size(), 10u);
}

// What Scanvo scans is the installation's choice: pictures of someone's choosing, named in the
// environment or in a Scanvo.conf that others may change, are never taken for the scanned
// page. Here SANE knows no scanner, so a run that takes nothing else finds none.
TEST_F(ScanvoProgramTest, ScansOnlyWhatAnAdministratorsScanvoConfNames) {
  TempDir no_scanners;
  no_scanners.Write("dll.conf", "\n");
  const std::map<std::string, std::string> env = {
      {"SANE_CONFIG_DIR", no_scanners.path().string()},
      {"SCANVO_IMAGE_SOURCES", sources_.path().string()},
      {"SCANVO_IMAGE_DELAY", "40000"}};
  const InstalledScanvo bare(/*with_window=*/false);
  const fs::path conf = bare.WriteConf("imagesources=" + sources_.path().string() + "\r\n");
  const struct {
    const char* name;
    fs::perms conf_mode;  // 0: no Scanvo.conf
    const char* said;     // on standard error besides the missing scanner; empty: nothing
  } kCases[] = {
      {"only the environment", fs::perms::none, ""},
      {"Scanvo.conf that everyone may change", fs::perms(0666), "Scanvo.conf wird nicht beachtet"},
      {"Scanvo.conf that the group may change", fs::perms(0664), "die Gruppe "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.conf_mode == fs::perms::none) {
      fs::remove(conf);
    } else {
      bare.WriteConf("imagesources=" + sources_.path().string() + "\r\n");
      fs::permissions(conf, c.conf_mode);
    }
    const auto began = std::chrono::steady_clock::now();
    const auto r = RunProgram(bare.program(), {"hidden", "outfile=r.json", "barcode=1"}, env,
                              work_.path(), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_FALSE(fs::exists(work_ / "r.json"));
    EXPECT_EQ(r.err.find("Flachbett"), std::string::npos) << r.err;
    const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
    if (*c.said == '\0') {
      EXPECT_EQ(lines, 1) << r.err;
    } else {
      EXPECT_EQ(lines, 2) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(conf.string()), std::string::npos) << r.err;
    }
  }
  // Taken, with a delay that is no number: the pictures are scanned and the typo is said.
  bare.WriteConf("imagesources=" + sources_.path().string() + "\r\nimagedelay=kurz\r\n");
  const auto r = RunProgram(bare.program(),
                            {"hidden", "outfile=r.json", "barcode=1", "defaultScanner=Flachbett"},
                            env, work_.path(), std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("imagedelay=kurz in " + conf.string() + " wird nicht beachtet"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(CrLfLines(work_.Read("r.json")).at(1), "\"barcode\":\"Versichertenkarte 0815\",");
}

TEST(ScanvoSaneTest, ScansAPageFromTheSaneTestDevice) {
  TempDir config;
  config.Write("dll.conf", "test\n");
  TempDir work;
  const auto r = RunProgram(
      kScanvo, {"hidden", "outfile=r.json", "filename=p.jpg", "dpi=75", "defaultScanner=test:0"},
      {{"SANE_CONFIG_DIR", config.path().string()}}, work.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(work.Read("r.json"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[6], "\"usedscanner\":\"test:0\",");
  EXPECT_NE(lines[2].find("test:0\t"), std::string::npos);
  const auto page = scan::DecodeJpeg(work.Read("p.jpg"));
  // The test device's area is at most 200 x 200 mm: A4 is clipped to it, at 75 dpi.
  EXPECT_NEAR(page.width, 200 / 25.4 * 75, 3);
  EXPECT_NEAR(page.height, 200 / 25.4 * 75, 3);
}

// Without a scanner SANE's words say what to do on this system, not Windows' ones.
TEST(ScanvoSaneTest, NoScannerIsToldInSanesWords) {
  TempDir config;
  config.Write("dll.conf", "# kein Backend\n");
  TempDir work;
  const auto r = RunProgram(kScanvo, {"hidden", "outfile=r.json"},
                            {{"SANE_CONFIG_DIR", config.path().string()}}, work.path());
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_NE(r.err.find("Scanvo: Es ist kein Scanner vorhanden."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scanimage -L"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SANE-Backend"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("TWAIN"), std::string::npos) << r.err;
}

// The SANE test device offers 1 to 1200 dpi: a dpi outside it is refused at the start with
// exit code 7 and a line that names the range, as a quality outside 1 to 100 is.
TEST(ScanvoSaneTest, RefusesWhatTheTestDeviceDoesNotOffer) {
  TempDir config;
  config.Write("dll.conf", "test\n");
  const struct {
    const char* arg;
    int exit_code;
    const char* said;  // in the one line on standard error
  } kCases[] = {
      {"dpi=0", 7, "Der Scanner \"test:0\" bietet 1 bis 1200 dpi."},
      {"dpi=-5", 7, "dpi=-5 kann nicht verwendet werden: Der Scanner \"test:0\" bietet 1 bis 1200"},
      {"dpi=99999", 7, "dpi=99999 kann nicht verwendet werden: Der Scanner \"test:0\" bietet"},
      {"dpi=1201", 7,
       "bietet 1 bis 1200 dpi. Bitte einen dieser Werte angeben, zum Beispiel dpi=300."},
      {"quality=-3", 7, "quality=-3 kann nicht verwendet werden"},
      {"quality=101", 7, "reicht von 1 bis 100"},
      {"dpi=10", 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arg);
    TempDir work;
    const auto r = RunProgram(
        kScanvo, {"hidden", "outfile=r.json", "filename=p.jpg", c.arg, "defaultScanner=test:0"},
        {{"SANE_CONFIG_DIR", config.path().string()}}, work.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.said == nullptr) {
      // 200 mm at 10 dpi
      EXPECT_NEAR(scan::DecodeJpeg(work.Read("p.jpg")).width, 200 / 25.4 * 10, 2);
      continue;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work / "r.json"));
    EXPECT_FALSE(fs::exists(work / "p.jpg"));
  }
}

}  // namespace
}  // namespace quilmo::test
