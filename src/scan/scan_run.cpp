// The scan run's handlers.
#include "scan/scan_run.h"

#include <stdexcept>

#include "common/number.h"
#include "common/text_codec.h"
#include "platform/fs.h"
#include "scan/barcode_reader.h"
#include "scan/page_image.h"

namespace quilmo::scan {
namespace {

constexpr int kExitImageFailed = 2;
constexpr int kExitTransferFailed = 3;
constexpr int kExitNoSource = 5;
constexpr int kExitNoSourceManager = 6;
constexpr int kExitStartFailed = 7;

int IntegerArgument(const std::string& text, int fallback, const char* key) {
  if (text.empty()) return fallback;
  const auto value = TryStrToDecimalInt(text);
  if (!value)
    throw std::runtime_error("'" + text + "' ist kein gültiger Integerwert (" + key + ")");
  return *value;
}

}  // namespace

ScanRun::ScanRun(const std::vector<std::string>& args, scan::SourceManager& twain, ScanLoop& loop,
                 ScanView& view, StdoutWriter write_stdout)
    : args_(args), Twain(twain), loop_(loop), view_(view), write_stdout_(std::move(write_stdout)) {}

void ScanRun::FormCreate() {
  loop_.StartWatchdog(kWatchdogPeriod, [this] { Timer1Timer(); });
  base64.clear();
  parameterliste = TParameterList(args_);
  if (parameterliste.Value("format").empty()) parameterliste.Append("format=a4");
  destination = parameterliste.Value("filename");
  outfile = parameterliste.Value("outfile");
  try {
    if (!Twain.LoadSourceManager()) {
      exit_code_ = kExitNoSourceManager;
      loop_.Quit();
      return;
    }
    manager_open_ = Twain.OpenSourceManager();
    ReloadSources();
    StartScan();
  } catch (const std::exception&) {
    exit_code_ = kExitStartFailed;
    loop_.Quit();
  }
}

void ScanRun::ReloadSources() {
  lines_.clear();
  const int count = manager_open_ ? Twain.SourceCount() : 0;
  for (int i = 0; i < count; ++i) lines_.push_back(Twain.SourceName(i));
  selected_line_ = -1;
  view_.ShowSources(lines_, selected_line_);
}

int ScanRun::FindSourceIndex(bool wia) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const bool has_wia = FoldCase(lines_[i]).find("wia") != std::string::npos;
    if (has_wia == wia) return static_cast<int>(i);
  }
  return -1;
}

std::string ScanRun::ScannerList() const {
  std::string list;
  for (const auto& line : lines_) list += line + "\t";
  return list;
}

void ScanRun::SelectLine(int index) {
  selected_line_ = index >= 0 && index < static_cast<int>(lines_.size()) ? index : -1;
  view_.ShowSources(lines_, selected_line_);
}

void ScanRun::StartScan() {
  base64.clear();
  const int wia = FindSourceIndex(true);
  Twain.SelectSource(wia >= 0 ? wia : FindSourceIndex(false));

  const std::string wanted = parameterliste.Value("defaultScanner");
  if (!wanted.empty()) {
    defaultScanner = wanted;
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
      EndAtOnce(kExitNoSource);
      return;
    }
    Twain.SelectSource(found);
  }
  SelectLine(Twain.SelectedSource());

  for (int attempt = 1; attempt <= kMaxEnableAttempts; ++attempt) {
    if (Twain.SelectedSource() < 0) {
      EndAtOnce(kExitNoSource);
      return;
    }
    Twain.OpenSource();
    const bool a5 = FoldCase(parameterliste.Value("format")) == "a5";
    const int dpi = IntegerArgument(parameterliste.Value("dpi"), 300, "dpi");
    SetScanCapabilities(a5 ? scan::kSizeA5 : scan::kSizeA4, dpi);
    if (Enable(/*show_ui=*/false)) return;
    if (selected_line_ == static_cast<int>(lines_.size()) - 1 || attempt == kMaxEnableAttempts) {
      EndAtOnce(kExitNoSource);
      return;
    }
    SelectLine(selected_line_ + 1);
    Twain.SelectSource(selected_line_);
  }
}

bool ScanRun::Enable(bool show_ui) {
  acquiring_ = Twain.EnableSource(
      show_ui, *this, [this](std::function<void()> task) { loop_.Post(std::move(task)); });
  return acquiring_;
}

void ScanRun::BtnReloadSourcesClick() {
  if (manager_open_) ReloadSources();
}

void ScanRun::EndAtOnce(int exit_code) {
  exit_code_ = exit_code;
  loop_.Terminate(exit_code);
}

void ScanRun::SetScanCapabilities(int paper, int dpi) {
  Twain.SetCapability(scan::Capability::kSupportedSizes, paper);
  Twain.SetCapability(scan::Capability::kXResolution, dpi);
  Twain.SetCapability(scan::Capability::kYResolution, dpi);
  Twain.SetCapability(scan::Capability::kOrientation, scan::kPortrait);
}

bool ScanRun::OpenSelectedLine() {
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
    const int quality = IntegerArgument(parameterliste.Value("quality"), 50, "quality");
    std::string jpeg;
    if (FoldCase(parameterliste.Value("format")) == "a5" && image.width > kA5ThresholdWidth) {
      jpeg = EncodeJpeg(CopyBitmapRegion(image, 0, 0, kA5CropWidth, kA5CropHeight), quality);
    } else {
      jpeg = EncodeJpeg(image, quality);  // the page itself, without a copy
    }
    shown_jpeg_ = jpeg;
    view_.ShowImage(shown_jpeg_);
    if (!destination.empty()) platform::WriteFileBytes(platform::PathFromUtf8(destination), jpeg);
    base64 = JpegToBase64(jpeg);
    stop = true;
  } catch (const std::exception&) {
    exit_code_ = kExitImageFailed;
    RequestClose();
  }
}

void ScanRun::TwainAcquireError(int /*source*/, int error, int /*additional*/) {
  ScanResult result;
  result.status = std::to_string(error);
  try {
    ProduceResult(result, kExitTransferFailed);
  } catch (const std::exception&) {
    // Nothing more can be reported; the exit code tells the caller.
  }
  exit_code_ = kExitTransferFailed;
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
  if (!parameterliste.Value("barcode").empty()) {
    try {
      result.barcode = DecodeBarcode();
      view_.ShowBarcode(result.barcode);
      result.barcodestatus = "OK";
    } catch (const std::exception& e) {
      result.barcode.clear();
      result.barcodestatus = e.what();
    }
  }
  try {
    ProduceResult(result, 0);
    close_requested_ = true;
  } catch (const std::exception&) {
    // The result could not be written: the window stays until the watchdog ends the run.
  }
  if (close_requested_) loop_.Quit();
}

std::string ScanRun::DecodeBarcode() const { return DecodeBarcodeFromJpeg(shown_jpeg_); }

void ScanRun::Timer1Timer() { loop_.Terminate(0); }

void ScanRun::ProduceResult(const ScanResult& result, int returnvalue) {
  if (!outfile.empty()) {
    WriteResultFile(platform::PathFromUtf8(outfile), result, returnvalue);
    return;
  }
  for (const auto& line : StdoutLines(result)) {
    if (!write_stdout_(line + "\r\n"))
      throw std::runtime_error("standard output cannot be written");
  }
}

void ScanRun::RequestClose() {
  close_requested_ = true;
  if (!acquiring_) loop_.Quit();
}

}  // namespace quilmo::scan
