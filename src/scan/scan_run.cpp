// The scan run's handlers.
#include "scan/scan_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/number.h"
#include "common/text_codec.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "scan/barcode_reader.h"
#include "scan/page_image.h"

namespace quilmo::scan {
namespace {

// Drives one scan from start-up to exit code. FormCreate arms the watchdog, reads the arguments
// and loads the source manager; StartScan then picks a source and enables it. The source reports
// back through TwainAcquire or TwainAcquireError and at the end through TransferComplete, which
// builds the result and hands it to ProduceResult. Failures collect in exit_code_ and failure_
// through Fail, which has to come before Quit or EndAtOnce because these print the text and end
// the run. acquiring_ marks a transfer under way and defers closing until it completes.
constexpr int kExitImageFailed = 2;
constexpr int kExitTransferFailed = 3;
constexpr int kExitNoSource = 5;
constexpr int kExitNoSourceManager = 6;
constexpr int kExitStartFailed = 7;
constexpr int kExitResultNotWritten = 8;
constexpr int kExitWatchdog = 9;

// The exit code of unusable text depends on who catches the exception: thrown for dpi during
// start-up it ends in FormCreate with 7, thrown for quality in TwainAcquire it gives 2.
int IntegerArgument(const std::string& text, int fallback, const char* key, const char* example) {
  if (text.empty()) return fallback;
  const auto value = TryStrToDecimalInt(text);
  if (!value) {
    throw std::runtime_error("Das Argument " + std::string(key) + "=" + text +
                             " kann nicht verwendet werden: \"" + text +
                             "\" ist keine ganze Zahl. Bitte eine ganze Zahl angeben, zum "
                             "Beispiel " +
                             key + "=" + example + ".");
  }
  return *value;
}

constexpr int kDefaultDpi = 300;
constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

std::runtime_error Unusable(const std::string& key, const std::string& text,
                            const std::string& why) {
  return std::runtime_error("Das Argument " + key + "=" + text +
                            " kann nicht verwendet werden: " + why);
}

// The "dpi" argument, refused unless it is a whole number that `offered` holds (above 0 when
// the source does not say what it offers).
int DpiArgument(const std::string& text, const std::optional<scan::Resolutions>& offered,
                const std::string& scanner) {
  // The default passes through the same check: without a dpi argument, 300 is refused too when the
  // source does not offer it.
  const int dpi = IntegerArgument(text, kDefaultDpi, "dpi", "300");
  if (offered) {
    if (!offered->Offers(dpi)) {
      // The suggested value is the offered one nearest to 300, not nearest to the value refused.
      throw Unusable("dpi", text,
                     "Der Scanner \"" + scanner + "\" bietet " + offered->Text() +
                         ". Bitte einen dieser Werte angeben, zum Beispiel dpi=" +
                         std::to_string(offered->Nearest(kDefaultDpi)) + ".");
    }
  } else if (dpi < 1) {
    throw Unusable("dpi", text,
                   "Die Auflösung muss größer als 0 sein. Bitte eine ganze Zahl größer als 0 "
                   "angeben, zum Beispiel dpi=300.");
  }
  return dpi;
}

// Refuses a "quality" that is a whole number outside 1 to 100; other text is the image
// step's to refuse.
void CheckQualityRange(const std::string& text) {
  const auto quality = TryStrToDecimalInt(text);
  // quality=101 is refused here, before any scanner is touched, while quality=abc passes and fails
  // later in TwainAcquire.
  if (!quality || (*quality >= kMinQuality && *quality <= kMaxQuality)) return;
  throw Unusable("quality", text,
                 "Die JPEG-Qualität reicht von 1 bis 100. Bitte einen Wert in diesem Bereich "
                 "angeben, zum Beispiel quality=50.");
}

// The names as the failure lines list them: each in quotes, separated by commas.
std::string QuotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
  return out.empty() ? "keiner" : out;
}

}  // namespace

ScanRun::ScanRun(const std::vector<std::string>& args, scan::SourceManager& twain, ScanLoop& loop,
                 ScanView& view, StdoutWriter write_stdout)
    : args_(args), Twain(twain), loop_(loop), view_(view), write_stdout_(std::move(write_stdout)) {}

void ScanRun::FormCreate() {
  // Armed first, so that the period counts from start-up and covers loading, scanning and writing
  // together.
  loop_.StartWatchdog(kWatchdogPeriod, [this] { Timer1Timer(); });
  base64.clear();
  parameterliste = TParameterList(args_);
  if (parameterliste.Value("format").empty()) parameterliste.Append("format=a4");
  destination = parameterliste.Value("filename");
  outfile = parameterliste.Value("outfile");
  // What an earlier run that was killed while writing left beside its files.
  for (const std::string& file : {destination, outfile}) {
    if (!file.empty()) platform::RemoveInterruptedWrites(platform::PathFromUtf8(file));
  }
  try {
    CheckQualityRange(parameterliste.Value("quality"));
    if (!Twain.LoadSourceManager()) {
      Fail(kExitNoSourceManager, Twain.CannotLoadText());
      // Without a window this runs before io.run(), which then returns at once because the context
      // is already stopped.
      Quit();
      return;
    }
    // A manager that does not open is no end here: the source list stays empty and StartScan deals
    // with that.
    manager_open_ = Twain.OpenSourceManager();
    ReloadSources();
    StartScan();
  } catch (const std::exception& e) {
    // A dpi that DpiArgument refuses arrives here too, since StartScan lets the exception through.
    Fail(kExitStartFailed, e.what());
    Quit();
  }
}

// A line's index is also the source's index in the manager, which StartScan and OpenSelectedLine
// rely on. The selection is dropped because an old index may name another source after the reload.
void ScanRun::ReloadSources() {
  lines_.clear();
  const int count = manager_open_ ? Twain.SourceCount() : 0;
  for (int i = 0; i < count; ++i) lines_.push_back(Twain.SourceName(i));
  selected_line_ = -1;
  view_.ShowSources(lines_, selected_line_);
}

// Gives the first line whose name contains "wia" in any case, or with false the first that does
// not. For "Flatbed", "WIA-Flatbed" true gives 1 and false gives 0; -1 means no such line.
int ScanRun::FindSourceIndex(bool wia) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const bool has_wia = FoldCase(lines_[i]).find("wia") != std::string::npos;
    if (has_wia == wia) return static_cast<int>(i);
  }
  return -1;
}

std::string ScanRun::ScannerList() const {
  std::string list;
  // The tab ends each name, the last one included: two sources give "A\tB\t".
  for (const auto& line : lines_) list += line + "\t";
  return list;
}

void ScanRun::SelectLine(int index) {
  selected_line_ = index >= 0 && index < static_cast<int>(lines_.size()) ? index : -1;
  view_.ShowSources(lines_, selected_line_);
}

void ScanRun::StartScan() {
  // TransferComplete copies base64 into the result, so a page from an earlier scan must not remain
  // when this one fails.
  base64.clear();
  const int wia = FindSourceIndex(true);
  // A WIA source is preferred; with no lines at all, -1 is passed on.
  Twain.SelectSource(wia >= 0 ? wia : FindSourceIndex(false));

  const std::string wanted = parameterliste.Value("defaultScanner");
  if (!wanted.empty()) {
    defaultScanner = wanted;
    // One quotation mark is dropped, the first; a second would stay and count in the comparison.
    if (const size_t quote = defaultScanner.find('"'); quote != std::string::npos) {
      defaultScanner.erase(quote, 1);
    }
    int found = -1;
    // The list shows names cut to their first 33 characters; a source's full name, as the
    // system lists it, names it too.
    for (size_t i = 0; i < lines_.size() && found < 0; ++i) {
      if (EqualsIgnoreCase(lines_[i], defaultScanner) ||
          EqualsIgnoreCase(Twain.SourceFullName(static_cast<int>(i)), defaultScanner)) {
        found = static_cast<int>(i);
      }
    }
    if (found < 0) {
      Fail(kExitNoSource, "Der Scanner \"" + defaultScanner +
                              "\" (defaultScanner) ist nicht vorhanden. Gefundene Scanner: " +
                              QuotedList(lines_) + ".");
      EndAtOnce();
      return;
    }
    Twain.SelectSource(found);
  }
  SelectLine(Twain.SelectedSource());

  // Each failed attempt moves one line down and does not wrap round. With four sources and a start
  // at index 2, indexes 2 and 3 are tried at most, not 0 and 1.
  for (int attempt = 1; attempt <= kMaxEnableAttempts; ++attempt) {
    if (Twain.SelectedSource() < 0) {
      Fail(kExitNoSource, Twain.NoSourceText());
      EndAtOnce();
      return;
    }
    // TWAIN negotiates capabilities on an open source that is not yet enabled, so opening comes
    // first and Enable last. A refused dpi leaves the loop by exception, without trying the next
    // source.
    Twain.OpenSource();
    const int dpi = DpiArgument(parameterliste.Value("dpi"), Twain.OfferedResolutions(),
                                Twain.SourceFullName(Twain.SelectedSource()));
    SetScanCapabilities(PaperIsA5() ? scan::kSizeA5 : scan::kSizeA4, dpi);
    if (Enable(/*show_ui=*/false)) return;
    // Stopping at the last line also keeps selected_line_ + 1 below within the list.
    if (selected_line_ == static_cast<int>(lines_.size()) - 1 || attempt == kMaxEnableAttempts) {
      Fail(kExitNoSource,
           "Kein Scanner ließ sich starten. Gefundene Scanner: " + QuotedList(lines_) +
               ". Bitte prüfen, ob der Scanner eingeschaltet und bereit ist.");
      EndAtOnce();
      return;
    }
    SelectLine(selected_line_ + 1);
    Twain.SelectSource(selected_line_);
  }
}

bool ScanRun::Enable(bool show_ui) {
  // Tasks given to the posting function run later from the loop. A TransferComplete running inside
  // this call would clear acquiring_, and the assignment would then set it again.
  acquiring_ = Twain.EnableSource(
      show_ui, *this, [this](std::function<void()> task) { loop_.Post(std::move(task)); });
  return acquiring_;
}

void ScanRun::BtnReloadSourcesClick() {
  if (manager_open_) ReloadSources();
}

void ScanRun::Fail(int exit_code, std::string why) {
  // The latest code wins while the texts add up: a failed image (2) followed by an unwritable
  // result (8) exits with 8 and names both reasons.
  exit_code_ = exit_code;
  // Every failure of the run is told: a JPEG and then the result that cannot be written
  // name both files.
  failure_ = failure_.empty() || failure_ == why ? std::move(why) : failure_ + " " + why;
}

void ScanRun::TellFailure() {
  // Quit and EndAtOnce both come through here, and the watchdog may follow either; told_ keeps it
  // to one line per run.
  if (exit_code_ == 0 || told_) return;
  told_ = true;
  std::string line = "Scanvo: " + failure_;
  std::replace(line.begin(), line.end(), '\r', ' ');  // one line, whatever a reason holds
  std::replace(line.begin(), line.end(), '\n', ' ');
  platform::LogErrorLine(line);
}

void ScanRun::Quit() {
  TellFailure();
  loop_.Quit();
}

// Unlike Quit, this does not let the loop wind down, so the exit code has to go along. Callers
// still return afterwards, in case a loop's Terminate comes back.
void ScanRun::EndAtOnce() {
  TellFailure();
  loop_.Terminate(exit_code_);
}

void ScanRun::SetScanCapabilities(int paper, int dpi) {
  Twain.SetCapability(scan::Capability::kSupportedSizes, paper);
  Twain.SetCapability(scan::Capability::kXResolution, dpi);
  Twain.SetCapability(scan::Capability::kYResolution, dpi);
  Twain.SetCapability(scan::Capability::kOrientation, scan::kPortrait);
}

bool WriteStandardOutput(const std::string& line) {
  // stdio buffers its output, so without the flush a closed pipe or full disk could go unnoticed
  // here.
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
         std::fflush(stdout) == 0;
}

bool ScanRun::PaperIsA5() const { return FoldCase(parameterliste.Value("format")) == "a5"; }

bool ScanRun::OpenSelectedLine() {
  // A second scan must not start while a transfer is running.
  if (selected_line_ < 0 || acquiring_) return false;
  Twain.SelectSource(selected_line_);
  return Twain.SelectedSource() >= 0 && Twain.OpenSource();
}

void ScanRun::BtnScanWithDialogClick() {
  if (OpenSelectedLine()) Enable(/*show_ui=*/true);
}

void ScanRun::ScanWithSettings(const DialogSettings& settings) {
  if (!OpenSelectedLine()) return;
  SetScanCapabilities(settings.paper, settings.dpi);
  Twain.SetCapability(scan::Capability::kPixelType, settings.pixel_type);
  Enable(/*show_ui=*/true);
}

void ScanRun::TwainAcquire(int /*source*/, Bitmap& image, bool& stop) {
  try {
    const int quality = IntegerArgument(parameterliste.Value("quality"), 50, "quality", "50");
    std::string jpeg;
    // A width of 1748 or less stays as it is. A page 2480 wide loses its right 696 columns, while
    // one 1760 wide gains 24 white ones.
    if (PaperIsA5() && image.width > kA5ThresholdWidth) {
      jpeg = EncodeJpeg(CopyBitmapRegion(image, 0, 0, kA5CropWidth, kA5CropHeight), quality);
    } else {
      jpeg = EncodeJpeg(image, quality);  // the page itself, without a copy
    }
    // Kept before the file is written, so that DecodeBarcode has this page even if writing fails.
    shown_jpeg_ = jpeg;
    view_.ShowImage(shown_jpeg_);
    if (!destination.empty())
      platform::ReplaceFileDurably(platform::PathFromUtf8(destination), jpeg);
    base64 = JpegToBase64(jpeg);
    stop = true;
  } catch (const std::exception& e) {
    // While the transfer is running RequestClose does nothing; TransferComplete still writes a
    // result, and exit code 2 stays.
    Fail(kExitImageFailed, std::string("Das Bild kann nicht verarbeitet werden. ") + e.what());
    RequestClose();
  }
}

void ScanRun::TwainAcquireError(int /*source*/, int error, int /*additional*/) {
  ScanResult result;
  result.status = std::to_string(error);
  std::string unwritten;
  try {
    ProduceResult(result, kExitTransferFailed);
  } catch (const std::exception& e) {
    // The end of the run writes its result next; the exit code tells the caller.
    unwritten = std::string(" Das Fehlerergebnis wurde nicht geschrieben: ") + e.what();
  }
  Fail(kExitTransferFailed,
       "Die Übertragung des Bildes vom Scanner ist fehlgeschlagen "
       "(TWAIN-Rückgabewert " +
           std::to_string(error) + ")." + unwritten);
  RequestClose();
}

void ScanRun::TransferComplete(int /*source*/, bool /*cancelled*/) {
  acquiring_ = false;
  ScanResult result;
  result.scanners = ScannerList();
  result.filename = destination;
  result.usedscanner = selected_line_ >= 0 ? lines_[static_cast<size_t>(selected_line_)] : "";
  result.base64 = base64;
  result.status = "OK";
  // Any value that is not empty asks for the barcode, barcode=0 included.
  if (!parameterliste.Value("barcode").empty()) {
    try {
      result.barcode = DecodeBarcode();
      view_.ShowBarcode(result.barcode);
      result.barcodestatus = "OK";
    } catch (const std::exception& e) {
      // ShowBarcode may throw after the text was set; a failed status must not come with a text.
      // The exit code is unaffected.
      result.barcode.clear();
      result.barcodestatus = e.what();
    }
  }
  try {
    ProduceResult(result, 0);
  } catch (const std::exception& e) {
    // No result: the caller must not wait for the watchdog nor take the exit code for one.
    // Nor does a result file of this run stay: the error result written before it goes.
    if (result_file_written_) platform::DeleteFileIfExists(platform::PathFromUtf8(outfile));
    Fail(kExitResultNotWritten, e.what());
  }
  Quit();
}

std::string ScanRun::DecodeBarcode() const { return DecodeBarcodeFromJpeg(shown_jpeg_); }

void ScanRun::Timer1Timer() {
  // With a result already out, the exit code recorded so far stands.
  if (!result_produced_) {
    Fail(kExitWatchdog, "Nach " + std::to_string(kWatchdogPeriod.count() / 1000) +
                            " Sekunden lag noch kein Ergebnis vor; der Lauf wurde beendet. "
                            "Bitte prüfen, ob der Scanner eingeschaltet und bereit ist.");
  }
  EndAtOnce();
}

// The flags are set after a complete write, so output that breaks off halfway does not count as a
// result for the watchdog.
void ScanRun::ProduceResult(const ScanResult& result, int returnvalue) {
  if (!outfile.empty()) {
    try {
      WriteResultFile(platform::PathFromUtf8(outfile), result, returnvalue);
      result_file_written_ = true;
    } catch (const std::exception& e) {
      throw std::runtime_error("Die Ergebnisdatei (outfile) kann nicht geschrieben werden. " +
                               std::string(e.what()) +
                               ". Bitte für outfile eine Datei in einem vorhandenen, "
                               "beschreibbaren Ordner angeben, die kein anderes Programm "
                               "geöffnet hält.");
    }
    result_produced_ = true;
    return;
  }
  for (const auto& line : StdoutLines(result)) {
    if (!write_stdout_(line + "\r\n")) {
      throw std::runtime_error(
          "Das Ergebnis kann nicht auf die Standardausgabe geschrieben werden. Bitte die "
          "Standardausgabe in eine Datei oder Pipe umleiten, die bis zum Ende gelesen wird, oder "
          "outfile=PFAD angeben.");
    }
  }
  result_produced_ = true;
}

void ScanRun::RequestClose() {
  // During a transfer the end is left to TransferComplete, which calls Quit itself.
  if (!acquiring_) Quit();
}

}  // namespace quilmo::scan
