// The scan run: start-up, choice of the source, capabilities, acquisition, the image and
// barcode steps, the result and the exit code. The window (or a hidden run) is a view on it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scan/parameter_list.h"
#include "scan/result_document.h"
#include "scan/source/source_manager.h"

namespace quilmo::scan {

inline constexpr auto kWatchdogPeriod = std::chrono::milliseconds(20000);
inline constexpr int kMaxEnableAttempts = 10;

// What the window shows of the run; a hidden run shows nothing.
class ScanView {
 public:
  virtual ~ScanView() = default;
  // LBSources: the source names and the selected line (-1 for none).
  virtual void ShowSources(const std::vector<std::string>& /*lines*/, int /*selected*/) {}
  // ImgHolder: the JPEG of the page.
  virtual void ShowImage(const std::string& /*jpeg*/) {}
  // Memo1: the decoded barcode text.
  virtual void ShowBarcode(const std::string& /*text*/) {}
};

// The program's message loop as the run uses it.
class ScanLoop {
 public:
  virtual ~ScanLoop() = default;
  // Runs `task` on the loop; callable from any thread.
  virtual void Post(std::function<void()> task) = 0;
  // Calls `fire` once, `after` from now, on the loop.
  virtual void StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) = 0;
  // Closes the window and ends the application: the loop ends and the process exits with
  // the run's exit code.
  virtual void Quit() = 0;
  // Ends the process at once with `exit_code`; nothing further runs.
  virtual void Terminate(int exit_code) = 0;
};

// Writes one line to standard output; false when it cannot be written.
using StdoutWriter = std::function<bool(const std::string& line)>;

// The program's StdoutWriter: the line's bytes as they are, flushed at once, so that a caller
// reading the pipe gets each line when it is written.
bool WriteStandardOutput(const std::string& line);

class ScanRun : public scan::ScannerEvents {
 public:
  ScanRun(const std::vector<std::string>& args, scan::SourceManager& twain, ScanLoop& loop,
          ScanView& view, StdoutWriter write_stdout);

  // The main form's creation: the watchdog, the argument list, the source manager, the
  // source list and the automatic scan. Errors end the run with exit code 7 (6 when the source
  // manager cannot be loaded).
  void FormCreate();
  // 0 done; 2 image not handled; 3 transfer failed; 5 no such source; 6 no source manager;
  // 7 start-up failed; 8 the result could not be written; 9 the watchdog ended the run before
  // a result. A run that ends with another code than 0 writes Failure() as one line
  // "Scanvo: ..." to standard error.
  int ExitCode() const { return exit_code_; }
  const std::string& Failure() const { return failure_; }

  // Preselects a source ("WIA" names first), honours "defaultScanner", sets the capabilities
  // and enables the source without its dialog, trying further sources (ten at most).
  void StartScan();
  // Lists the sources again (when the source manager is open).
  void BtnReloadSourcesClick();
  // Enables the selected line's source with its own dialog; nothing without a selection.
  void BtnScanWithDialogClick();
  // For a source without a dialog of its own: the settings the window's dialog chose, set as
  // capabilities before the source is enabled.
  struct DialogSettings {
    int paper = scan::kSizeA4;
    int dpi = 300;
    int pixel_type = scan::kPixelRgb;
  };
  void ScanWithSettings(const DialogSettings& settings);
  void ReloadSources();
  // Index of the first line that contains "WIA" (any case), or with `wia` false of the first
  // that does not; -1 when none.
  int FindSourceIndex(bool wia) const;
  // Every source name followed by a TAB.
  std::string ScannerList() const;
  // The barcode on the page shown; throws with the reason when there is none.
  std::string DecodeBarcode() const;
  // The watchdog: ends this process, and only this one, with the run's exit code, or 9 when
  // no result was produced.
  void Timer1Timer();

  // The user selected a line of the source list.
  void SelectLine(int index);
  const std::vector<std::string>& SourceLines() const { return lines_; }
  int SelectedLine() const { return selected_line_; }
  bool Acquiring() const { return acquiring_; }

  void TwainAcquire(int source, Bitmap& image, bool& stop) override;
  void TwainAcquireError(int source, int error, int additional) override;
  void TransferComplete(int source, bool cancelled) override;

 private:
  // Writes the result file or the seven lines; throws with the reason when it cannot.
  void ProduceResult(const ScanResult& result, int returnvalue);
  // Sets the exit code and the line that tells why.
  void Fail(int exit_code, std::string why);
  // Writes the failure line once, when the exit code is not 0.
  void TellFailure();
  // Ends the loop, the failure told.
  void Quit();
  // Closes once no acquisition is under way; its end event still produces its result.
  void RequestClose();
  bool Enable(bool show_ui);
  // Ends the process at once with the exit code, the failure told: no result.
  void EndAtOnce();
  // Paper size, both resolutions and portrait orientation, in this order.
  void SetScanCapabilities(int paper, int dpi);
  // Whether the arguments ask for an A5 page ("format=a5", any case): its capability, and the
  // crop of a page wider than A5.
  bool PaperIsA5() const;
  // Selects and opens the source of the selected line; false without one or while scanning.
  bool OpenSelectedLine();

  std::vector<std::string> args_;
  scan::SourceManager& Twain;
  ScanLoop& loop_;
  ScanView& view_;
  StdoutWriter write_stdout_;

  TParameterList parameterliste;
  std::string destination;
  std::string outfile;
  std::string defaultScanner;
  std::string base64;
  std::string shown_jpeg_;  // the picture of ImgHolder
  std::vector<std::string> lines_;
  int selected_line_ = -1;
  bool manager_open_ = false;
  bool acquiring_ = false;
  bool result_produced_ = false;
  bool result_file_written_ = false;  // a result file of this run is at `outfile`
  bool told_ = false;
  int exit_code_ = 0;
  std::string failure_;
};

}  // namespace quilmo::scan
