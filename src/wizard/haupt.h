// TForm1: the setup wizard's window with its pages "Update", "Formulare", "Verbindung
// Medaro" and "Gerätesteuerung", the footer and the status bar. It builds the widgets, shows
// what its SetupRun tells it and hands the run what the user does.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>
#include <memory>
#include <string>

#include "wizard/qt_transfer.h"
#include "wizard/setup_run.h"
#include "wizard/widgets.h"

namespace quilmo::wizard {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The start sequence: first page, download status cleared, settings, forms list. A
  // failure shows its text and skips the remaining steps; the window opens all the same.
  void FormCreate();
  void LoadSettings();
  void ListForms();

  // Page handlers.
  void writeIni();
  void ToggleSwitch1Click();
  void downloadlabelClick();
  void Formulareinlesen();
  void UpdateBtnClick();
  // Downloads `installer`, then starts it and ends the wizard (SetupRun::DownloadAndInstall).
  void DownloadAndInstall(const Installer& installer) { run_->DownloadAndInstall(installer); }
  void DownloadWorkBegin(int64_t total) { run_->DownloadWorkBegin(total); }
  void DownloadWork(int64_t count) { run_->DownloadWork(count); }
  void DownloadWorkEnd() { run_->DownloadWorkEnd(); }
  // From the click until the download has failed or the installer is started: the
  // "Update" button is disabled meanwhile, so no second download starts over the first.
  bool Downloading() const { return run_->Downloading(); }
  bool Testing() const { return run_->Testing(); }

  // The controls, as the pages name them.
  QTabWidget* PageControl1;
  QPushButton* UpdateBtn;
  QProgressBar* ProgressBar;
  QLabel* downloadstatus;
  QPushButton* Button3;
  QLabel* Label8;
  QListWidget* FormularListbox;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label1;
  QLineEdit* UserEdt;
  QLabel* Label2;
  QLineEdit* passwordEdt;
  QLabel* Label3;
  QComboBox* VerbindungCombo;
  ActivityIndicator* spinner;
  QLabel* Label13;
  QLabel* Label14;
  QLabel* Label15;
  QLabel* Label16;
  ToggleSwitch* ToggleSwitch1;
  QLabel* cloudinfolabel;
  LinkLabel* downloadlabel;
  QStatusBar* StatusBar1;
  QLabel* logo;
  QLabel* version;

 signals:
  // The connection test has judged its outcome.
  void ConnectionTestDone();
  // A download ended without starting an installer.
  void DownloadDone();

 protected:
  // The ways the window speaks to the user and the desktop; tests replace them.
  virtual void ShowMessage(const QString& text);    // a plain message box
  virtual void ShowErrorBox(const QString& text);   // the application's general error box
  virtual void ShowInfoBox(const QString& text);    // an information box
  virtual QString AskFormFile();                    // the form file dialog
  virtual bool OpenWithShell(const QString& file);  // the desktop opens the file
  virtual void EndProgram();                        // the wizard ends with exit code 0

 private:
  class Ports;

  void BuildWindow();
  QWidget* BuildUpdatePage();
  QWidget* BuildFormsPage();
  QWidget* BuildConnectionPage();
  QWidget* BuildDevicePage();
  QWidget* BuildFooter();

  QLabel* panel1_;
  QLabel* panel2_;
  QLabel* panel3_;
  QtTransfer transfer_;
  QtDesktop desktop_;
  std::unique_ptr<Ports> ports_;  // the run's view and desktop: this window
  std::unique_ptr<SetupRun> run_;
};

}  // namespace quilmo::wizard
