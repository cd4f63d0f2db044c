// TForm1: the setup wizard's window with its pages "Update", "Formulare", "Verbindung
// Medaro" and "Gerätesteuerung", the footer and the status bar. It builds the widgets, wires
// them to its SetupRun as the run's view, and hands the run the desktop it was given.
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

#include "wizard/download_trust.h"
#include "wizard/qt_transfer.h"
#include "wizard/setup_run.h"
#include "wizard/widgets.h"

namespace quilmo::wizard {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window downloading as `trust` says, on `desktop`, which it keeps (the system's own by
  // default). Its status bar says where the downloads come from when that is not built in.
  explicit TForm1(DownloadTrust trust,
                  std::unique_ptr<Desktop> desktop = std::make_unique<QtDesktop>(),
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The start sequence: first page, download status cleared, settings, forms list. A
  // failure shows its text and skips the remaining steps; the window opens all the same.
  void FormCreate();

  // The pages' handlers, which their widgets call.
  void writeIni();
  void ToggleSwitch1Click();
  void downloadlabelClick();
  void Formulareinlesen();
  void UpdateBtnClick();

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
  // In the status bar, shown only when the downloads' server, certificates or key are not
  // the built-in ones, or when Konfan.conf is not taken: says which, or why.
  QLabel* trustpanel_;
  QLabel* logo;
  QLabel* version;
  // Above the pages: shown only when no web stack was found, saying so and how to register one.
  QLabel* installationlabel;

 signals:
  // The connection test has judged its outcome.
  void ConnectionTestDone();
  // A download ended without starting an installer.
  void DownloadDone();

 protected:
  // The window's dialogs. Tests replace them: a modal box would wait for a click.
  virtual void ShowMessage(const QString& text);   // a plain message box
  virtual void ShowErrorBox(const QString& text);  // the application's general error box
  virtual void ShowInfoBox(const QString& text);   // an information box
  virtual QString AskFormFile();                   // the form file dialog

  SetupRun& run() { return *run_; }

 private:
  class View;

  void BuildWindow();
  QWidget* BuildUpdatePage();
  QWidget* BuildFormsPage();
  QWidget* BuildConnectionPage();
  QWidget* BuildDevicePage();
  QWidget* BuildFooter();

  QLabel* panel1_;
  QLabel* panel2_;
  QLabel* panel3_;
  DownloadTrust trust_;
  std::unique_ptr<Desktop> desktop_;
  QtTransfer transfer_;
  std::unique_ptr<View> view_;  // the run's view: this window's widgets and dialogs
  std::unique_ptr<SetupRun> run_;
};

}  // namespace quilmo::wizard
