// TForm1: Scanvo's window. It shows the scan run (sources, page, barcode) and offers its
// three buttons; the run itself is the same as without a window.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "scan/scan_run.h"

class QComboBox;
class QSpinBox;

namespace quilmo::scan {

// The picture of the page, scaled to the control with its proportions kept.
class ImageHolder : public QWidget {
  Q_OBJECT
 public:
  explicit ImageHolder(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetJpeg(const std::string& jpeg);
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// Our dialog for sources that have none of their own: resolution, paper size and mode.
class ScanSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ScanSettingsDialog(const QString& source, QWidget* parent = nullptr);
  ScanRun::DialogSettings Settings() const;

  QSpinBox* resolution;
  QComboBox* paper;
  QComboBox* mode;
};

// The run's message loop on Qt's event loop.
class QtScanLoop : public ScanLoop {
 public:
  void Post(std::function<void()> task) override;
  void StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) override;
  void Quit() override;
  void Terminate(int exit_code) override;
};

class TForm1 : public QWidget, public ScanView {
  Q_OBJECT

 public:
  TForm1(const std::vector<std::string>& args, scan::SourceManager& twain, ScanLoop& loop,
         StdoutWriter write_stdout, QWidget* parent = nullptr);

  // The window's creation: the run's start-up (watchdog, sources, automatic scan).
  void FormCreate();
  ScanRun& run() { return run_; }

  void ShowSources(const std::vector<std::string>& lines, int selected) override;
  void ShowImage(const std::string& jpeg) override;
  void ShowBarcode(const std::string& text) override;

  void BtnReloadSourcesClick();
  void BtnScanWithDialogClick();
  void StartScan();

  QWidget* PnlTop;
  QPushButton* BtnReloadSources;
  QPushButton* BtnScanWithDialog;
  QPushButton* BtnScanWithoutDialog;
  QLabel* Label1;
  QPlainTextEdit* Memo1;
  QListWidget* LBSources;
  ImageHolder* ImgHolder;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Asks for the settings of a source without its own dialog; tests replace it.
  virtual std::optional<ScanRun::DialogSettings> AskScanSettings(const QString& source);
  // Shows the text of a failure in a handler.
  virtual void ShowErrorBox(const QString& text);

 private:
  scan::SourceManager& twain_;
  ScanRun run_;
  bool updating_list_ = false;
};

}  // namespace quilmo::scan
