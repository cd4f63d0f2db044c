// Scanvo's window on the offscreen platform with the in-memory source manager.
#include "scan/form1.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "scan/page_image.h"
#include "support/fake_scanner.h"
#include "support/focus.h"
#include "support/page_fixtures.h"

namespace quilmo::scan {
namespace {

using test::FakeSourceManager;

// The run's loop on Qt's event loop, with the ends of the run recorded instead of taken.
class RecordingQtLoop : public QtScanLoop {
 public:
  // Keeps the callback and starts no timer, so the limit can't strike in the middle of a slow
  // test; the delay stays readable in watchdog_after.
  void StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) override {
    watchdog_after = after;
    watchdog = std::move(fire);
  }
  // Only counts, so the event loop keeps running after a result and the tests can go on clicking.
  void Quit() override { ++quits; }
  void Terminate(int exit_code) override { terminated = exit_code; }
  int quits = 0;
  std::optional<int> terminated;
  std::chrono::milliseconds watchdog_after{0};
  std::function<void()> watchdog;
};

// Answers the form's questions from fields, so no test waits for a user: AskScanSettings returns
// dialog_answer, while asked and errors log what the form passed in.
class TestForm : public TForm1 {
 public:
  using TForm1::TForm1;
  // Empty stands for a cancelled dialog, which is also the state until a test sets it.
  std::optional<ScanRun::DialogSettings> dialog_answer;
  QStringList asked;
  QStringList errors;

 protected:
  std::optional<ScanRun::DialogSettings> AskScanSettings(const QString& source) override {
    asked << source;
    return dialog_answer;
  }
  void ShowErrorBox(const QString& text) override { errors << text; }
};

// A source manager whose sources have no dialog of their own, as SANE's.
class NoDialogSources : public FakeSourceManager {
 public:
  // Sends BtnScanWithDialog through AskScanSettings instead of the source's own user interface.
  bool HasOwnDialog() const override { return false; }
};

// The size is A4 at 150 dpi: 210 mm make 1240 pixels and 297 mm make 1754. Where a test has to
// tell from Memo1 which source was scanned, each source gets its own text.
Bitmap QrPage(const std::string& text) {
  Bitmap page = test::WhitePage(1240, 1754);
  test::DrawQrCode(page, text, 400, 400, 400);
  return page;
}

class Form1Test : public ::testing::Test {
 protected:
  // Returns once the automatic scan is over. args is a copy, and outfile goes in last: the first
  // argument of a name counts, so an outfile given by a test would win.
  void Create(FakeSourceManager& twain, std::vector<std::string> args = {}) {
    // The run's end is only recorded (RecordingQtLoop), so the window stays for the buttons.
    args.push_back("outfile=/nonexistent/dir/r.json");
    form_ = std::make_unique<TestForm>(args, twain, loop_, [](const std::string&) { return true; });
    form_->show();
    form_->FormCreate();
    WaitIdle();
  }
  void WaitIdle() {
    // qWaitFor handles events while it polls, which the scan needs to move on. A failed ASSERT
    // leaves only this helper, so after 10 seconds without an end the calling test still continues
    // with its own checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->run().Acquiring(); }, 10000));
    QApplication::processEvents();
  }
  // Declared before form_, so it is destroyed after the form that was given it.
  RecordingQtLoop loop_;
  std::unique_ptr<TestForm> form_;
};

TEST_F(Form1Test, ControlsTextsGeometryAndTabOrder) {
  FakeSourceManager twain;
  twain.sources = {{.name = "Flachbett", .pages = {FakeSourceManager::Page(QrPage("Karte 1"))}}};
  Create(twain, {"barcode=1"});
  TForm1& f = *form_;
  EXPECT_EQ(f.windowTitle(), "Scanvo");
  EXPECT_EQ(f.size(), QSize(643, 586));
  EXPECT_EQ(f.font().family(), "Tahoma");
  EXPECT_EQ(f.font().pointSize(), 8);
  EXPECT_EQ(f.PnlTop->geometry(), QRect(0, 0, 643, 177));
  EXPECT_EQ(f.BtnReloadSources->text(), "Scanner anzeigen");
  EXPECT_EQ(f.BtnReloadSources->geometry(), QRect(10, 14, 113, 25));
  EXPECT_EQ(f.BtnScanWithDialog->text(), "Scanner einrichten");
  EXPECT_EQ(f.BtnScanWithDialog->geometry(), QRect(129, 14, 129, 25));
  EXPECT_EQ(f.BtnScanWithoutDialog->text(), "Scannen");
  EXPECT_EQ(f.BtnScanWithoutDialog->geometry(), QRect(264, 14, 129, 25));
  EXPECT_EQ(f.Label1->text(), "Barcode gelesen, dekodiert:");
  EXPECT_EQ(f.Label1->pos(), QPoint(10, 45));
  EXPECT_EQ(f.Memo1->geometry(), QRect(0, 64, 643, 107));
  EXPECT_EQ(f.LBSources->geometry(), QRect(0, 177, 185, 586 - 177));
  EXPECT_EQ(f.ImgHolder->geometry(), QRect(185, 177, 643 - 185, 586 - 177));
  // The tab order is not the order on screen: BtnReloadSources stands leftmost at x = 10 but comes
  // after both scan buttons.
  EXPECT_EQ(test::NextTabStop(f.BtnScanWithDialog), f.BtnScanWithoutDialog);
  EXPECT_EQ(test::NextTabStop(f.BtnScanWithoutDialog), f.BtnReloadSources);
  EXPECT_EQ(test::NextTabStop(f.BtnReloadSources), f.Memo1);

  // After the automatic scan: the source, the page and the code are shown.
  EXPECT_EQ(loop_.watchdog_after, std::chrono::milliseconds(20000));
  ASSERT_EQ(f.LBSources->count(), 1);
  EXPECT_EQ(f.LBSources->item(0)->text(), "Flachbett");
  EXPECT_EQ(f.LBSources->currentRow(), 0);
  EXPECT_EQ(f.ImgHolder->picture().size(), QSize(1240, 1754));
  EXPECT_EQ(f.Memo1->toPlainText(), "Karte 1");

  f.resize(900, 700);  // Memo1 follows the width; the image fills the rest
  EXPECT_EQ(f.Memo1->width(), 900);
  // That is 715 by 523 pixels: the list keeps its width of 185 and the panel its height of 177.
  EXPECT_EQ(f.ImgHolder->geometry(), QRect(185, 177, 900 - 185, 700 - 177));
  // Back to the starting size, so that the screenshot shows the window at 643 by 586.
  f.resize(643, 586);
  QApplication::processEvents();
  const std::filesystem::path dir = std::filesystem::path(QUILMO_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  f.grab().save(QString::fromStdString((dir / "scanvo.png").string()));
}

TEST_F(Form1Test, ButtonsReloadScanWithDialogAndScanAgain) {
  FakeSourceManager twain;
  twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("eins"))}},
                   {.name = "B", .pages = {FakeSourceManager::Page(QrPage("zwei"))}}};
  Create(twain, {"barcode=1"});
  EXPECT_EQ(form_->Memo1->toPlainText(), "eins");

  // Added after the first scan, so the list can show it only after a reload.
  twain.sources.push_back({.name = "C"});
  QTest::mouseClick(form_->BtnReloadSources, Qt::LeftButton);
  EXPECT_EQ(form_->LBSources->count(), 3);
  // A reload drops the selection, and the next click relies on that.
  EXPECT_EQ(form_->run().SelectedLine(), -1);

  QTest::mouseClick(form_->BtnScanWithDialog, Qt::LeftButton);  // no line selected
  EXPECT_EQ(twain.enabled.size(), 1u);

  form_->LBSources->setCurrentRow(1);
  EXPECT_EQ(form_->run().SelectedLine(), 1);
  QTest::mouseClick(form_->BtnScanWithDialog, Qt::LeftButton);
  WaitIdle();
  // 0 is the automatic scan without a user interface, 1 the selected line with the source's own.
  EXPECT_EQ(twain.enabled, (std::vector<int>{0, 1}));
  EXPECT_EQ(twain.enabled_with_ui, (std::vector<bool>{false, true}));
  EXPECT_TRUE(form_->asked.isEmpty());  // the source shows its own dialog
  EXPECT_EQ(form_->Memo1->toPlainText(), "zwei");

  QTest::mouseClick(form_->BtnScanWithoutDialog, Qt::LeftButton);
  WaitIdle();
  EXPECT_EQ(twain.enabled.back(), 0);  // the preselection again
  EXPECT_EQ(form_->Memo1->toPlainText(), "eins");
}

TEST_F(Form1Test, OurDialogForSourcesWithoutOne) {
  NoDialogSources twain;
  twain.sources = {
      {.name = "test:0",
       .pages = {FakeSourceManager::Page(QrPage("x")), FakeSourceManager::Page(QrPage("x"))}}};
  twain.sources[0].pages.resize(1);
  Create(twain);
  form_->LBSources->setCurrentRow(0);

  form_->dialog_answer = std::nullopt;  // cancelled: nothing happens
  QTest::mouseClick(form_->BtnScanWithDialog, Qt::LeftButton);
  // The one entry is the automatic scan from Create; the cancelled dialog added none.
  EXPECT_EQ(twain.enabled.size(), 1u);
  EXPECT_EQ(form_->asked, QStringList{"test:0"});

  // A5 and 150 differ from the A4 and 300 dpi of a run without arguments, so the checks below
  // can't pass on defaults.
  form_->dialog_answer = ScanRun::DialogSettings{scan::kSizeA5, 150, scan::kPixelGray};
  QTest::mouseClick(form_->BtnScanWithDialog, Qt::LeftButton);
  WaitIdle();
  EXPECT_EQ(twain.enabled.size(), 2u);
  EXPECT_EQ(twain.last_settings.paper, scan::kSizeA5);
  EXPECT_EQ(twain.last_settings.resolution, 150);
  EXPECT_EQ(twain.last_settings.pixel_type, scan::kPixelGray);

  // The real dialog, built but never run: its fields are set directly and read back through
  // Settings(). Entry 1 of the paper list is A5, and the untouched pixel type gives RGB.
  ScanSettingsDialog dialog("test:0");
  dialog.resolution->setValue(600);
  dialog.paper->setCurrentIndex(1);
  EXPECT_EQ(dialog.Settings().dpi, 600);
  EXPECT_EQ(dialog.Settings().paper, scan::kSizeA5);
  EXPECT_EQ(dialog.Settings().pixel_type, scan::kPixelRgb);
}

// A second scan, after a first one whose result file could not be written, must bring up no error
// box and must not call Terminate.
TEST_F(Form1Test, ButtonErrorsAreShownNotFatal) {
  FakeSourceManager twain;
  twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("x"))}}};
  form_ = std::make_unique<TestForm>(std::vector<std::string>{"outfile=/nonexistent/r.json"}, twain,
                                     loop_, [](const std::string&) { return true; });
  form_->FormCreate();
  WaitIdle();
  twain.sources[0].pages = {FakeSourceManager::Page(QrPage("y"))};
  form_->StartScan();
  WaitIdle();
  EXPECT_TRUE(form_->errors.isEmpty());
  EXPECT_FALSE(loop_.terminated.has_value());
}

}  // namespace
}  // namespace quilmo::scan

// The platform must be in the environment before QApplication is built, which reads it. It is
// forced, while a font directory already set by the caller is kept.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu", 0);
  QApplication app(argc, argv);
  // Text is drawn with DejaVu Sans, but QFont::family() still returns the requested name, so the
  // test can compare with Tahoma.
  QFont::insertSubstitution("Tahoma", "DejaVu Sans");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
