// TForm1: the setup wizard's window with its pages "Update", "Formulare", "Verbindung
// Medaro" and "Gerätesteuerung", the footer and the status bar. It shows what the logic of
// wizard_logic.h gives and hands it what the user does.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>
#include <memory>
#include <string>

#include "wizard/widgets.h"
#include "wizard/wizard_logic.h"

namespace quilmo::wizard {

// One of the two installers the wizard downloads and starts.
struct Installer {
  const char* path;         // on the download server
  const char* file_name;    // saved in the temporary directory
  const char* status_text;  // shown before the installer starts
};
inline constexpr Installer kUpdateInstaller{"/kunden/velmira/Setup.exe", "Medaro-Update.exe",
                                            "Das Update wird installiert..."};
inline constexpr Installer kAgentInstaller{"/kunden/velmira/ZarvelLink.exe", "ZarvelLink.exe",
                                           "Zarvel Link wird installiert..."};

// The download server's base address: KONFAN_DOWNLOAD_BASE from the environment, else the
// build's setting. Empty when only the placeholder is configured.
QString DownloadBase();

// Loads Qt's own German texts (file dialog, message box buttons) into `app`, so that the
// German window shows no English words.
void InstallGermanTranslations(QCoreApplication& app);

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
  // Downloads `installer`, then starts it and ends the wizard; returns when none was started.
  void DownloadAndInstall(const Installer& installer);
  void DownloadWorkBegin(int64_t total);
  void DownloadWork(int64_t count);
  void DownloadWorkEnd();
  // From the click until the download has failed or the installer is started: the
  // "Update" button is disabled meanwhile, so no second download starts over the first.
  bool Downloading() const { return downloading_; }
  bool Testing() const { return test_reply_ != nullptr; }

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
  void BuildWindow();
  QWidget* BuildUpdatePage();
  QWidget* BuildFormsPage();
  QWidget* BuildConnectionPage();
  QWidget* BuildDevicePage();
  QWidget* BuildFooter();
  void StartConnectionTest();
  void JudgeConnectionTest();
  void SetNotActive();
  void FinishDownload(const Installer& installer);

  // The window's logic: db.ini and the download's progress.
  SettingsStore settings_;
  DownloadProgress progress_;
  std::string dataUrl;
  QLabel* panel1_;
  QLabel* panel2_;
  QLabel* panel3_;
  QNetworkAccessManager network_;
  QNetworkReply* test_reply_ = nullptr;
  QNetworkReply* download_ = nullptr;
  bool downloading_ = false;
  void SetDownloading(bool downloading);
  // The downloaded file while it arrives: a temporary file beside the target, renamed onto
  // it when complete.
  std::unique_ptr<QSaveFile> target_;
};

}  // namespace quilmo::wizard
