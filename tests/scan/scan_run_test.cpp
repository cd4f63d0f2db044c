// The scan run with an in-memory source manager and a message loop the test drives.
#include "scan/scan_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/fs.h"
#include "scan/page_image.h"
#include "scan/parameter_list.h"
#include "support/fake_scanner.h"
#include "support/file_faults.h"
#include "support/lines.h"
#include "support/page_fixtures.h"
#include "support/temp_dir.h"

namespace quilmo::scan {
namespace {

using namespace std::chrono_literals;
using test::FakeSourceManager;

// Runs the scan on the test's own thread: tasks queue up until Run takes them. Quit and Terminate
// merely record the request and return, so the run's code goes on after them and the test can look
// at the run afterwards.
class TestLoop : public ScanLoop {
 public:
  // The queue is guarded by the lock, so a task may come from another thread while Run waits.
  // Tasks run in the order they were posted.
  void Post(std::function<void()> task) override {
    std::lock_guard g(lock_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }
  // Keeps the delay and the callback but starts no timer, so time that passes in a test can't end
  // the run. The watchdog test calls Timer1Timer itself.
  void StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) override {
    watchdog_after = after;
    watchdog = std::move(fire);
  }
  void Quit() override { quit = true; }
  void Terminate(int exit_code) override { terminated = exit_code; }

  // Runs posted tasks while `run` acquires a page, until it ends or stops hearing from the
  // source.
  void Run(const ScanRun& run) {
    // The three conditions are checked before each task, so tasks still queued when the run quits
    // stay in the queue. A later Run on the same loop would take them first.
    while (!quit && !terminated && run.Acquiring()) {
      std::function<void()> task;
      {
        std::unique_lock l(lock_);
        // Ten seconds without a task end Run without a test failure of its own; the expectations
        // that follow have to notice the incomplete run. The predicate covers spurious wakeups and
        // tasks that were posted before the wait began.
        if (!cv_.wait_for(l, 10s, [&] { return !tasks_.empty(); })) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Called after the lock's scope has closed: a task may call Post, which takes the same
      // non-recursive mutex and would deadlock if it were still held here.
      task();
    }
  }

  bool quit = false;
  // Empty until Terminate is called. Run tests for presence, not for the code, so Terminate(0)
  // would end the loop as well.
  std::optional<int> terminated;
  std::chrono::milliseconds watchdog_after{0};
  std::function<void()> watchdog;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// Keeps the latest value of every call and overwrites the one before. Where several scans share a
// view, image and memo therefore belong to the last scan that showed something.
class RecordingView : public ScanView {
 public:
  void ShowSources(const std::vector<std::string>& l, int s) override {
    lines = l;
    selected = s;
  }
  void ShowImage(const std::string& jpeg) override { image = jpeg; }
  void ShowBarcode(const std::string& text) override { memo = text; }
  std::vector<std::string> lines;
  int selected = -1;
  std::string image;
  std::string memo;
};

Bitmap QrPage(const std::string& text, int w = 1240, int h = 1754) {
  Bitmap page = test::WhitePage(w, h);
  test::DrawQrCode(page, text, 100, 100, 300);
  return page;
}

// One whole run on its own loop: how it ended and what it wrote to standard output.
struct RunOutcome {
  int exit_code = 0;
  bool quit = false;
  std::optional<int> terminated;
  std::string out;
  std::string failure;  // the line for standard error
};

// The source manager and the view belong to the caller, who inspects them after the run. The loop
// and the run end with this function, so whatever a test needs from them is copied into the
// outcome first.
RunOutcome RunOnce(FakeSourceManager& twain, const std::vector<std::string>& args, ScanView& view) {
  TestLoop loop;
  RunOutcome outcome;
  // Appends, because one run can write more than one block, as after a failed transfer. Returning
  // true tells the run that the line was written; false makes it end with exit code 8.
  ScanRun run(args, twain, loop, view, [&](const std::string& line) {
    outcome.out += line;
    return true;
  });
  // FormCreate has to come before Run: it starts the scan, and Run does nothing but carry out
  // posted tasks while an acquisition is under way.
  run.FormCreate();
  loop.Run(run);
  outcome.exit_code = run.ExitCode();
  outcome.quit = loop.quit;
  outcome.terminated = loop.terminated;
  outcome.failure = run.Failure();
  return outcome;
}

class ScanRunTest : public ::testing::Test {
 protected:
  // Runs Scanvo with `args` until it ends.
  void Scan(const std::vector<std::string>& args) {
    // The run is kept in a member rather than a local so that tests can still ask for its exit
    // code or press its buttons after the loop has stopped.
    run_ = std::make_unique<ScanRun>(args, twain_, loop_, view_, [this](const std::string& line) {
      if (stdout_broken_) return false;
      out_ += line;
      return true;
    });
    run_->FormCreate();
    loop_.Run(*run_);
  }
  FakeSourceManager twain_;
  TestLoop loop_;  // destroyed before the source manager: pending events are dropped
  RecordingView view_;
  // Declared after the source manager, the loop and the view it is given, so it is destroyed
  // before them.
  std::unique_ptr<ScanRun> run_;
  std::string out_;
  bool stdout_broken_ = false;
  test::TempDir dir_;
};

TEST_F(ScanRunTest, NoArgumentsScansA4At300DpiToStandardOutput) {
  twain_.sources = {{.name = "Flachbett", .pages = {FakeSourceManager::Page(QrPage("code"))}}};
  Scan({});
  EXPECT_TRUE(loop_.quit);
  EXPECT_EQ(run_->ExitCode(), 0);
  EXPECT_EQ(loop_.watchdog_after, 20s);
  EXPECT_EQ(twain_.last_settings.paper, scan::kSizeA4);
  EXPECT_EQ(twain_.last_settings.resolution, 300);
  // One entry means exactly one successful enable, and false means without the source's own
  // dialog.
  EXPECT_EQ(twain_.enabled_with_ui, std::vector<bool>{false});
  // Standard output carries seven bare values in the order of the result file's fields: barcode,
  // scanners, filename, status, barcode status, used scanner, base64. The indexes used on such
  // blocks in the other tests follow this order.
  const auto lines = test::CrLfLines(out_);
  // An ASSERT, since the lines below index into the vector and must not run when it is shorter.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");  // barcode: decoding off
  EXPECT_EQ(lines[1], "Flachbett\t");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "OK");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Flachbett");
  EXPECT_FALSE(lines[6].empty());
  EXPECT_EQ(view_.memo, "");
  // FF D8 is the marker every JPEG stream starts with, so this checks that the view gets an
  // encoded image and not raw pixels.
  EXPECT_EQ(view_.image.substr(0, 2), "\xFF\xD8");
}

TEST_F(ScanRunTest, ResultFileWithBarcodeAndJpegFile) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("Karte \"7\""))}},
                    {.name = "B"}};
  const auto outfile = dir_ / "result.json";
  const auto jpeg = dir_ / "page.jpg";
  // The argument names are given in upper and lower case on purpose. With barcode=0 the code is
  // still read, as the first field shows; it is leaving the argument out that turns decoding off.
  Scan({"hidden", "OUTFILE=" + outfile.string(), "filename=" + jpeg.string(), "barcode=0",
        "quality=90"});
  EXPECT_EQ(run_->ExitCode(), 0);
  const std::string file = dir_.Read("result.json");
  const std::string page = dir_.Read("page.jpg");
  const auto lines = test::CrLfLines(file);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "\"barcode\":\"Karte \"7\"\",");  // raw, not escaped
  EXPECT_EQ(lines[2], "\"scanners\":\"A\tB\t\",");
  EXPECT_EQ(lines[3], "\"filename\":\"" + jpeg.string() + "\",");
  EXPECT_EQ(lines[4], "\"status\":\"OK\",");
  EXPECT_EQ(lines[5], "\"barcodestatus\":\"OK\",");
  EXPECT_EQ(lines[6], "\"usedscanner\":\"A\",");
  // The expected text is built from the bytes of the JPEG file, so the file and the result must
  // hold the very same encoding of the page.
  EXPECT_EQ(lines[7], "\"base64\":\"" + JpegToBase64(page) + "\",");
  EXPECT_EQ(lines[8], "\"returnvalue\":\"0\"");
  EXPECT_EQ(lines[9], "}");
  EXPECT_EQ(view_.memo, "Karte \"7\"");
  // With a result file named, nothing goes to standard output.
  EXPECT_EQ(out_, "");
}

TEST_F(ScanRunTest, SourceChoice) {
  // The name given as defaultScanner beats the WIA preference, and it matches in another case,
  // with a stray leading quote, in full, or cut to 33 characters. The used name is reported in the
  // cut form: "airscan:e0:Kyocera ECOSYS M2540dn" is exactly 33 characters long.
  const struct {
    const char* name;
    std::vector<test::FakeSource> sources;
    std::vector<std::string> args;
    // Indexes into sources of those that were enabled with success. A failed attempt leaves no
    // entry, which is why the last case expects {1} and not {0, 1}.
    std::vector<int> enabled;
    std::string used;
  } kCases[] = {
      {"WIA preferred",
       {{.name = "Scanner A"}, {.name = "WIA-Scanner A"}},
       {},
       {1},
       "WIA-Scanner A"},
      {"else the first", {{.name = "Scanner B"}, {.name = "Scanner C"}}, {}, {0}, "Scanner B"},
      {"default scanner in other case",
       {{.name = "WIA-X"}, {.name = "Scanner C"}},
       {"defaultScanner=scanner c"},
       {1},
       "Scanner C"},
      {"default scanner with a quote",
       {{.name = "WIA-X"}, {.name = "Scanner C"}},
       {"defaultScanner=\"Scanner C"},
       {1},
       "Scanner C"},
      {"default scanner by its full long name",
       {{.name = "WIA-X"}, {.name = "airscan:e0:Kyocera ECOSYS M2540dn Netzwerk"}},
       {"defaultScanner=airscan:e0:Kyocera ECOSYS M2540dn Netzwerk"},
       {1},
       "airscan:e0:Kyocera ECOSYS M2540dn"},
      {"default scanner by its listed 33 characters",
       {{.name = "WIA-X"}, {.name = "airscan:e0:Kyocera ECOSYS M2540dn Netzwerk"}},
       {"defaultScanner=airscan:e0:Kyocera ECOSYS M2540dn"},
       {1},
       "airscan:e0:Kyocera ECOSYS M2540dn"},
      {"first cannot be enabled",
       {{.name = "A", .can_enable = false}, {.name = "B"}},
       {},
       {1},
       "B"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new source manager for every case, because it collects the enabled indexes over all the
    // scans it serves.
    FakeSourceManager twain;
    twain.sources = c.sources;
    const RunOutcome r = RunOnce(twain, c.args, view_);
    EXPECT_EQ(twain.enabled, c.enabled);
    // Index 5 is the used scanner. The checked at() throws when the output is too short, so the
    // case fails instead of reading past the end.
    EXPECT_EQ(test::CrLfLines(r.out).at(5), c.used);
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(ScanRunTest, RunsThatEndWithoutResult) {
  // Code 6 stands for a source manager that does not load, 5 for no source that can be used and 7
  // for an argument that is refused. Among these, only the cases with code 5 go through Terminate.
  // A missing default scanner is not replaced by another source, although A and B are there.
  const struct {
    const char* name;
    bool load_ok;
    std::vector<test::FakeSource> sources;
    std::vector<std::string> args;
    int exit_code;
    bool terminated;  // ended at once rather than by closing
  } kCases[] = {
      {"no source manager", false, {{.name = "A"}}, {}, 6, false},
      {"no source", true, {}, {}, 5, true},
      {"default scanner missing",
       true,
       {{.name = "A"}, {.name = "B"}},
       {"defaultScanner=C"},
       5,
       true},
      {"none can be enabled",
       true,
       {{.name = "A", .can_enable = false}, {.name = "B", .can_enable = false}},
       {},
       5,
       true},
      {"dpi not a number", true, {{.name = "A"}}, {"dpi=300dpi"}, 7, false},
      {"dpi in hexadecimal", true, {{.name = "A"}}, {"dpi=0x64"}, 7, false},
      {"dpi in Pascal hexadecimal", true, {{.name = "A"}}, {"dpi=$64"}, 7, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Written anew for every case, so that the check at the end shows that a run without a result
    // leaves an earlier result file as it was.
    dir_.Write("old.json", "older result");
    FakeSourceManager twain;
    twain.load_ok = c.load_ok;
    twain.sources = c.sources;
    std::vector<std::string> args = c.args;
    args.push_back("outfile=" + (dir_ / "old.json").string());
    const RunOutcome r = RunOnce(twain, args, view_);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.terminated.has_value(), c.terminated);
    if (c.terminated) {
      EXPECT_EQ(*r.terminated, c.exit_code);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir_.Read("old.json"), "older result");
  }
}

// A dpi the scanner does not offer and a quality outside 1 to 100 end the start with exit
// code 7 and a line that names what is offered; an offered one scans at it.
TEST_F(ScanRunTest, DpiAndQualityOutsideTheirRangeAreRefused) {
  const scan::Resolutions range{.min = 50, .max = 1200};
  // Offered values count from the minimum in steps of 75: 225 is 75 + 2 * 75 and is accepted,
  // while 100 lies between 75 and 150 and is refused.
  const scan::Resolutions steps{.min = 75, .max = 600, .step = 75};
  const scan::Resolutions list{.list = {150, 300, 600}};
  const struct {
    const char* name;
    // Empty when the range is unknown. The dpi must then still be greater than 0: dpi=1 scans,
    // while dpi=0 and dpi=-5 are refused.
    std::optional<scan::Resolutions> offered;
    std::string arg;
    // Searched for within the failure line, so a row may give just the part that matters to it.
    const char* said;  // nullptr: scans at the dpi given
  } kCases[] = {
      {"dpi=0, range unknown", std::nullopt, "dpi=0",
       "Das Argument dpi=0 kann nicht verwendet werden: Die Auflösung muss größer als 0 sein."},
      {"dpi=-5, range unknown", std::nullopt, "dpi=-5", "dpi=-5 kann nicht verwendet werden"},
      {"dpi=1, range unknown", std::nullopt, "dpi=1", nullptr},
      {"dpi=0 in a range", range, "dpi=0",
       "Der Scanner \"A\" bietet 50 bis 1200 dpi. Bitte einen dieser Werte angeben, zum "
       "Beispiel dpi=300."},
      {"dpi=99999 in a range", range, "dpi=99999", "bietet 50 bis 1200 dpi"},
      {"dpi=49 in a range", range, "dpi=49", "bietet 50 bis 1200 dpi"},
      {"dpi=50, the lowest", range, "dpi=50", nullptr},
      {"dpi=1200, the highest", range, "dpi=1200", nullptr},
      {"dpi=100 between steps", steps, "dpi=100",
       "bietet 75 bis 600 dpi in Schritten von 75. Bitte einen dieser Werte angeben, zum "
       "Beispiel dpi=300."},
      {"dpi=225 on a step", steps, "dpi=225", nullptr},
      {"dpi=200 not in the list", list, "dpi=200",
       "bietet 150, 300 oder 600 dpi. Bitte einen dieser Werte angeben, zum Beispiel dpi=300."},
      {"dpi=600 in the list", list, "dpi=600", nullptr},
      {"quality=0", std::nullopt, "quality=0",
       "Das Argument quality=0 kann nicht verwendet werden: Die JPEG-Qualität reicht von 1 bis "
       "100."},
      {"quality=-3", std::nullopt, "quality=-3", "quality=-3 kann nicht verwendet werden"},
      {"quality=101", std::nullopt, "quality=101", "reicht von 1 bis 100"},
      {"quality=1", std::nullopt, "quality=1", nullptr},
      {"quality=100", std::nullopt, "quality=100", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSourceManager twain;
    twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(test::WhitePage(100, 100))}}};
    twain.resolutions = c.offered;
    const RunOutcome r = RunOnce(twain, {c.arg}, view_);
    if (c.said == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << r.failure;
      ASSERT_EQ(twain.enabled.size(), 1u);
      if (c.arg.starts_with("dpi=")) {
        // Skips the four characters of "dpi=", so "dpi=225" is compared as 225.
        EXPECT_EQ(twain.last_settings.resolution, std::stoi(c.arg.substr(4)));
      }
      continue;
    }
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_TRUE(r.quit);
    EXPECT_NE(r.failure.find(c.said), std::string::npos) << r.failure;
    // The refusal has to come before the source is enabled, so that the scanner never starts on a
    // page whose settings are not accepted.
    EXPECT_TRUE(twain.enabled.empty());
    EXPECT_EQ(r.out, "");
  }
}

// The lines for a source manager that does not load and for no source are the source
// manager's own, in its system's words.
TEST_F(ScanRunTest, NoSourceManagerAndNoSourceAreToldInTheSystemsWords) {
  FakeSourceManager unloaded;
  unloaded.load_ok = false;
  const RunOutcome r = RunOnce(unloaded, {}, view_);
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.failure, unloaded.CannotLoadText());
  FakeSourceManager none;
  const RunOutcome n = RunOnce(none, {}, view_);
  EXPECT_EQ(n.exit_code, 5);
  EXPECT_EQ(n.failure, none.NoSourceText());
  // The line must come from the source manager; wording fixed in the run that spoke of TWAIN would
  // show up here.
  EXPECT_EQ(n.failure.find("TWAIN"), std::string::npos);
}

TEST_F(ScanRunTest, TenEnableAttemptsAtMost) {
  for (int i = 0; i < 12; ++i) {
    // Only S11, the twelfth source, can be enabled. A run that tried every source would reach it
    // and succeed; with the limit the run gives up before it.
    twain_.sources.push_back({.name = "S" + std::to_string(i), .can_enable = i == 11});
  }
  Scan({});
  // An empty optional never equals 5, so this fails as well when Terminate was not called at all.
  EXPECT_EQ(loop_.terminated, 5);
  EXPECT_EQ(twain_.enabled, std::vector<int>{});
}

TEST_F(ScanRunTest, FirstArgumentsCountAndA5SetsThePaper) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Page(test::WhitePage(2480, 3508))}}};
  // The first of two equal names wins, and names are equal regardless of case: format=A5 stands
  // against the later FORMAT=a4.
  Scan({"dpi=200", "dpi=600", "format=A5", "FORMAT=a4"});
  EXPECT_EQ(twain_.last_settings.resolution, 200);
  EXPECT_EQ(twain_.last_settings.paper, scan::kSizeA5);
  const Bitmap shown = DecodeJpeg(view_.image);
  // The fake delivers the full 2480 x 3508 page whatever paper was set, so the smaller size shows
  // that the run itself cuts the image for A5.
  EXPECT_EQ(shown.width, 1784);
  EXPECT_EQ(shown.height, 2480);
}

TEST_F(ScanRunTest, PageSizesFollowTheFormat) {
  const struct {
    std::vector<std::string> args;
    int width, height;
    // For A5 a page 1748 wide is kept as it is, while one 1760 wide is brought to 1784 x 2480.
    // That area is larger than the 1760 x 2000 page, which leaves 24 columns and 480 rows to fill.
    int shown_width, shown_height;
    int paper;
  } kCases[] = {
      {{"format=a5"}, 1748, 2480, 1748, 2480, scan::kSizeA5},  // at the threshold: kept
      {{"format=a5"}, 1760, 2000, 1784, 2480, scan::kSizeA5},  // past the page: white
      {{"format="}, 2480, 3508, 2480, 3508, scan::kSizeA4},    // empty: A4, full page
      {{}, 1000, 800, 1000, 800, scan::kSizeA4},
  };
  for (const auto& c : kCases) {
    FakeSourceManager twain;
    twain.sources = {
        {.name = "A", .pages = {FakeSourceManager::Page(test::WhitePage(c.width, c.height))}}};
    TestLoop loop;
    // A view of its own for every case, so that an image left from the case before can't satisfy
    // the size checks.
    RecordingView view;
    ScanRun run(c.args, twain, loop, view, [](const std::string&) { return true; });
    run.FormCreate();
    loop.Run(run);
    const Bitmap shown = DecodeJpeg(view.image);
    EXPECT_EQ(shown.width, c.shown_width);
    EXPECT_EQ(shown.height, c.shown_height);
    EXPECT_EQ(twain.last_settings.paper, c.paper);
  }
}

TEST_F(ScanRunTest, OnlyTheFirstPageOfAFeedIsKept) {
  // The three pages differ in width, so the width of the image shown at the end tells which of
  // them was kept.
  twain_.sources = {{.name = "ADF",
                     .pages = {FakeSourceManager::Page(test::WhitePage(100, 50), true),
                               FakeSourceManager::Page(test::WhitePage(200, 50), true),
                               FakeSourceManager::Page(test::WhitePage(300, 50), false)}}};
  Scan({});
  EXPECT_EQ(run_->ExitCode(), 0);
  // One transfer although three pages are waiting; the rest are dropped at the source without
  // being fetched.
  EXPECT_EQ(twain_.transfers, 1);
  EXPECT_TRUE(twain_.discarded);
  EXPECT_EQ(DecodeJpeg(view_.image).width, 100);
}

TEST_F(ScanRunTest, FailedTransferGivesBothResultsAndExitCode3) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Error(1)}}};
  Scan({});
  EXPECT_TRUE(loop_.quit);
  EXPECT_EQ(run_->ExitCode(), 3);
  // Two blocks of seven lines: the first carries the transfer's error code as its status, the
  // second is the ordinary closing result with status OK.
  EXPECT_EQ(test::CrLfLines(out_),
            (std::vector<std::string>{"", "", "", "1", "", "", "",  // error block
                                      "", "A\t", "", "OK", "", "A", ""}));

  FakeSourceManager twain;
  twain.sources = {{.name = "A", .pages = {FakeSourceManager::Error(9)}}};
  TestLoop loop;
  const auto outfile = dir_ / "r.json";
  ScanRun run({"outfile=" + outfile.string()}, twain, loop, view_,
              [](const std::string&) { return true; });
  run.FormCreate();
  loop.Run(run);
  // The exit code keeps the failure. The file alone doesn't show it, since its last document says
  // OK with return value 0 and differs from a success by its empty base64.
  EXPECT_EQ(run.ExitCode(), 3);
  const auto lines =
      test::CrLfLines(dir_.Read("r.json"));  // the transfer-complete document replaced it
  EXPECT_EQ(lines[4], "\"status\":\"OK\",");
  EXPECT_EQ(lines[7], "\"base64\":\"\",");
  EXPECT_EQ(lines[8], "\"returnvalue\":\"0\"");
}

TEST_F(ScanRunTest, CancelAtTheScanner) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Cancel()}}};
  Scan({"barcode=1"});
  // A cancel counts as a normal end: the result is still written, with no image, and the requested
  // barcode is reported as not found.
  EXPECT_EQ(run_->ExitCode(), 0);
  const auto lines = test::CrLfLines(out_);
  EXPECT_EQ(lines[4], "no barcode");
  EXPECT_EQ(lines[6], "");
}

TEST_F(ScanRunTest, ImageStepFailures) {
  // A quality that is no number fails here, when the image is made, with code 2 and a result. A
  // number out of range, such as quality=0, is refused at the start with code 7 and no result.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } kCases[] = {
      {"quality not a number", {"quality=hoch", "barcode=1"}},
      {"quality in hexadecimal", {"quality=0x32", "barcode=1"}},
      {"file in a missing directory", {"filename=/nonexistent/dir/p.jpg", "barcode=1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSourceManager twain;
    twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("trotzdem"))}}};
    const RunOutcome r = RunOnce(twain, c.args, view_);
    EXPECT_TRUE(r.quit);
    EXPECT_EQ(r.exit_code, 2);
    const auto lines = test::CrLfLines(r.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[6], "");  // no base64
    // Turned into a std::string because comparing c.name with the literal directly would compare
    // two pointers.
    if (std::string(c.name) == "file in a missing directory") {
      EXPECT_EQ(lines[0], "trotzdem");  // the JPEG is shown and read all the same
    }
  }
}

// A result that cannot be written ends the run at once with exit code 8, and the reason is
// kept for the line on standard error; the watchdog before any result ends it with 9.
TEST_F(ScanRunTest, UnwritableResultEndsTheRunAtOnceWithItsCode) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("x"))}}};
  Scan({"outfile=/nonexistent/dir/r.json"});
  EXPECT_TRUE(loop_.quit);
  EXPECT_FALSE(loop_.terminated.has_value());
  EXPECT_EQ(run_->ExitCode(), 8);
  EXPECT_NE(run_->Failure().find("/nonexistent/dir/r.json"), std::string::npos) << run_->Failure();

  // A fresh loop, as loop_ still has quit set from the first run and its Run would return at once.
  TestLoop loop;
  FakeSourceManager twain;
  twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("x"))}}};
  // A callback that returns false stands for a standard output that takes nothing, and it must
  // lead to the same code as the unwritable file.
  ScanRun run({}, twain, loop, view_, [](const std::string&) { return false; });
  run.FormCreate();
  loop.Run(run);
  EXPECT_TRUE(loop.quit);
  EXPECT_EQ(run.ExitCode(), 8);
  EXPECT_NE(run.Failure().find("Standardausgabe"), std::string::npos) << run.Failure();
}

// Every step of writing the JPEG and the result file fails in turn (the fault lane's seam):
// each file is then the older one, whole, or the new one, whole; a result that cannot be
// written gives code 8 and leaves the older result; a JPEG that cannot be written gives
// code 2, and the line names the file that failed; no temporary file stays.
TEST_F(ScanRunTest, EveryFailingWriteStepLeavesWholeFilesAndNamesThem) {
  int faults_hit = 0;
  for (const platform::FileStep step :
       {platform::FileStep::kWrite, platform::FileStep::kSync, platform::FileStep::kRename}) {
    // No upper bound is needed: the loop ends at the first nth the run doesn't reach. For each
    // kind of step nth 1 and 2 hit one of the two files, and 3 hits nothing and leaves through the
    // break.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("Schritt " + std::to_string(static_cast<int>(step)) + ", Nr. " +
                   std::to_string(nth));
      dir_.Write("r.json", "older result");
      dir_.Write("seite.jpg", "older page");
      FakeSourceManager twain;
      twain.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("x"))}}};
      RecordingView view;
      // Set after the two older files are in place and cleared before they are read back, so the
      // failure falls within the run.
      platform::FailFileStepForTesting(step, nth);
      TestLoop loop;
      ScanRun run({"hidden", "outfile=" + (dir_ / "r.json").string(),
                   "filename=" + (dir_ / "seite.jpg").string()},
                  twain, loop, view, [](const std::string&) { return true; });
      run.FormCreate();
      loop.Run(run);
      // The step count is read before the next call sets the fault anew. A count below nth means
      // that nothing failed in this round.
      const bool hit = platform::FileStepsForTesting(step) >= nth;
      platform::FailFileStepForTesting(step, 0);
      const std::string result = dir_.Read("r.json");
      const std::string jpeg = dir_.Read("seite.jpg");
      EXPECT_TRUE(jpeg == "older page" || jpeg == view.image) << jpeg.size();
      // The result and the JPEG; a temporary file left behind would make it three.
      EXPECT_EQ(platform::ListDirectory(dir_.path()).size(), 2u);
      // The round without a fault doubles as the check of the plain case: both files are replaced
      // and the run ends with 0.
      if (!hit) {
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_EQ(jpeg, view.image);
        EXPECT_NE(result.find("\"status\":\"OK\""), std::string::npos);
        break;
      }
      ++faults_hit;
      // The exit code tells which of the two files was hit, so the test doesn't depend on the
      // order in which they are written.
      if (run.ExitCode() == 8) {
        EXPECT_EQ(result, "older result");
        EXPECT_NE(run.Failure().find("r.json"), std::string::npos) << run.Failure();
      } else {
        EXPECT_EQ(run.ExitCode(), 2);
        EXPECT_EQ(jpeg, "older page");
        EXPECT_NE(run.Failure().find("seite.jpg"), std::string::npos) << run.Failure();
        // A JPEG that can't be saved doesn't stop the result: it is still written, with empty
        // base64.
        EXPECT_NE(result.find("\"base64\":\"\","), std::string::npos) << result;
      }
    }
  }
  EXPECT_EQ(faults_hit, 6);  // a write, a flush and a rename of each of the two files
}

TEST_F(ScanRunTest, WatchdogBeforeAResultEndsWithCode9) {
  // The source takes the page and never ends the acquisition.
  twain_.sources = {{.name = "A", .can_enable = false}};
  run_ =
      std::make_unique<ScanRun>(std::vector<std::string>{"outfile=" + (dir_ / "r.json").string()},
                                twain_, loop_, view_, [](const std::string&) { return true; });
  // Called on a run that was never started through FormCreate, so no result can have been written
  // before the watchdog fires.
  run_->Timer1Timer();
  EXPECT_EQ(loop_.terminated, 9);
  // The code is kept in the run as well as handed to Terminate.
  EXPECT_EQ(run_->ExitCode(), 9);
  EXPECT_NE(run_->Failure().find("Nach 20 Sekunden lag noch kein Ergebnis vor"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "r.json"));
}

TEST_F(ScanRunTest, ButtonsListScanAgainAndScanWithDialog) {
  twain_.sources = {{.name = "A", .pages = {FakeSourceManager::Page(QrPage("x"))}},
                    {.name = "B", .pages = {FakeSourceManager::Page(QrPage("y"))}}};
  // The run asks to close after its result; the window is kept here to try the buttons.
  Scan({"outfile=" + (dir_ / "r.json").string(), "barcode=1"});
  ASSERT_TRUE(loop_.quit);
  // Run checks quit before anything else, so without this reset the scans below would start but
  // none of their tasks would be carried out.
  loop_.quit = false;
  EXPECT_EQ(view_.memo, "x");

  twain_.sources.push_back({.name = "C"});
  run_->BtnReloadSourcesClick();
  EXPECT_EQ(view_.lines, (std::vector<std::string>{"A", "B", "C"}));
  // Reloading the list leaves no line selected, which the next click relies on.
  EXPECT_EQ(view_.selected, -1);

  run_->BtnScanWithDialogClick();  // no line selected: nothing happens
  EXPECT_EQ(twain_.enabled.size(), 1u);

  run_->SelectLine(1);
  run_->BtnScanWithDialogClick();
  loop_.Run(*run_);
  // The source manager collects over both scans: 0 from the automatic one, 1 from the selected
  // line. The dialog flags below run parallel to these indexes.
  EXPECT_EQ(twain_.enabled, (std::vector<int>{0, 1}));
  EXPECT_EQ(twain_.enabled_with_ui, (std::vector<bool>{false, true}));
  EXPECT_EQ(view_.memo, "y");

  loop_.quit = false;
  run_->StartScan();  // "Scannen": the preselection again, not the selected line
  loop_.Run(*run_);
  EXPECT_EQ(twain_.enabled.back(), 0);
}

TEST(ParameterListTest, LookupRules) {
  // Entries are split at the first equals sign, so a value may contain further ones. Arguments
  // without an equals sign are not entries.
  const TParameterList list(
      {"hidden", "dpi=200", "DPI=600", "filename=a=b.jpg", "noequals", "Format=", "hidden=1"});
  EXPECT_EQ(list.Value("dpi"), "200");
  EXPECT_EQ(list.Value("Dpi"), "200");
  EXPECT_EQ(list.Value("filename"), "a=b.jpg");
  EXPECT_EQ(list.Value("format"), "");
  // A name that is missing and a name with an empty value, such as "Format=", both give an empty
  // string, so Value can't tell them apart.
  EXPECT_EQ(list.Value("noequals"), "");
  EXPECT_EQ(list.Value("hidden"), "1");
  // Seven arguments less "hidden" and "noequals" leave five. The second dpi is kept as an entry,
  // though lookup stops at the first.
  EXPECT_EQ(list.entries().size(), 5u);
  EXPECT_TRUE(HasHiddenSwitch({"x=1", "HIDDEN"}));
  EXPECT_TRUE(HasHiddenSwitch({"Hidden"}));
  // The switch must be the whole argument: "hidden=1" is an ordinary entry and doesn't count as
  // the switch.
  EXPECT_FALSE(HasHiddenSwitch({"hidden=1"}));
  EXPECT_FALSE(HasHiddenSwitch({"hiddenx", "-hidden"}));
}

}  // namespace
}  // namespace quilmo::scan
