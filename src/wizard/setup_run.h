// SetupRun: the setup wizard's flows (start, connection page and its test, forms, device
// page, download and start of an installer, its progress) and every decision and text the
// user sees, behind three small ports: the view (the window), the network transfer and the
// desktop. The window builds widgets and hands the user's actions to it; the web stack's
// files are the settings store's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/settings_store.h"
#include "wizard/update_signature.h"

namespace quilmo::wizard {

// One of the two installers the wizard downloads and starts.
struct Installer {
  const char* path;         // on the download server
  const char* file_name;    // saved in the temporary directory
  const char* status_text;  // shown before the installer starts
  const char* what;         // how a sentence names it, as its subject
};
inline constexpr Installer kUpdateInstaller{"/kunden/velmira/Setup.exe", "Medaro-Update.exe",
                                            "Das Update wird installiert...", "Das Update"};
inline constexpr Installer kAgentInstaller{"/kunden/velmira/ZarvelLink.exe", "ZarvelLink.exe",
                                           "Zarvel Link wird installiert...",
                                           "Der Installer von Zarvel Link"};

// The connection test's answer: the message to show (none when empty) and whether the
// connection stays on. `socket_failure` is a request that reached no server (refused, host
// not found, no answer).
struct ConnectionVerdict {
  std::string message;
  bool active = false;
};
ConnectionVerdict JudgeConnection(int http_status, bool socket_failure);

// R(x): x in decimal megabytes, rounded to the nearest whole number, a half to the even one.
int64_t RoundedMegabytes(int64_t bytes);
// A download's progress under its bar: "<R(count)> MB von <R(total)> MB geladen...".
std::string ProgressText(int64_t count, int64_t total);
// ... and once its bytes are in.
inline constexpr const char* kDownloadDone = "Download abgeschlossen";

// The download server's base address as `setting` gives it, without a trailing "/". Empty
// when `setting` is only a placeholder (a host under ".invalid").
std::string DownloadBase(std::string_view setting);

// The host of a URL ("scheme://[user[:password]@]host[:port]/...", an IPv6 address in
// brackets), in lower case and without the brackets; empty when `url` names no host.
std::string UrlHost(std::string_view url);

// What the window shows; SetupRun tells it every change.
class SetupView {
 public:
  virtual ~SetupView() = default;
  // The settings file's values: the status panels, the connection page's fields and choice.
  virtual void ShowSettings(const StoredSettings& settings) = 0;
  // No web stack was found: the pages that write settings are locked and `text`, one line,
  // says so and how to register one. Shown at the start only.
  virtual void ShowNoInstallation(const std::string& text) = 0;
  // The connection page's fields, as stored.
  virtual void ShowCredentials(const std::string& user, const std::string& password) = 0;
  // The connection choice: "Aktiv" or "Nicht aktiv".
  virtual void ShowConnectionActive(bool active) = 0;
  // While the connection test runs the spinner turns and the choice is locked.
  virtual void ShowConnectionTesting(bool testing) = 0;
  virtual void ShowForms(const std::vector<std::string>& names) = 0;
  // The device page: the toggle and, while it is on, the notice and the install link.
  virtual void ShowAgentScanner(bool on) = 0;
  // While a download runs, until it failed or its installer starts, the update button is
  // locked.
  virtual void ShowDownloading(bool downloading) = 0;
  // While the bytes of a download come in the install link shows a wait cursor.
  virtual void ShowTransferring(bool transferring) = 0;
  // The progress bar, shown with its range (`total`, 0 when unknown) and value.
  virtual void ShowProgress(int64_t total, int64_t received) = 0;
  virtual void ShowDownloadStatus(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;   // a plain message box
  virtual void ShowErrorBox(const std::string& text) = 0;  // the general error box
  virtual void ShowInfoBox(const std::string& text) = 0;   // an information box
  // The form file dialog: the chosen file, or empty when none was chosen.
  virtual std::string AskFormFile() = 0;
  // The connection test has judged its outcome.
  virtual void ConnectionTestDone() {}
  // A download ended without starting an installer.
  virtual void DownloadDone() {}
};

// The network: GET requests over HTTP or HTTPS (TLS 1.2 or later, the server's certificate
// checked), never following a redirect. Each ends in exactly one call of its `done`, on the
// program's event loop and never before the request function has returned.
class Transfer {
 public:
  enum class Failure {
    kNone,          // an HTTP answer came (any status)
    kRefused,       // the server took no connection
    kClosed,        // the server closed the connection early
    kHostNotFound,  // the name is not known
    kNoAnswer,      // no answer in time
    kCancelled,     // the request was cancelled
    kUntrusted,     // the server's certificate could not be verified
    kUnreachable,   // the network failed otherwise on the way to the server
    kOther,         // any other failure
  };
  struct Outcome {
    int http_status = 0;  // 0: no HTTP answer
    Failure failure = Failure::kNone;
    int code = 0;             // the transport's own error number, for the user's text
    std::string write_error;  // a download whose file could not be written: the reason
  };

  virtual ~Transfer() = default;
  // GETs `url` with `authorization` as its Authorization field. A request without its whole
  // answer after `limit` is ended and fails with kNoAnswer.
  virtual void Get(const std::string& url, const std::string& authorization,
                   std::chrono::milliseconds limit, std::function<void(const Outcome&)> done) = 0;
  // GETs `url` into `file`: the bytes go to a temporary file beside it as they arrive, which
  // replaces `file` only when the answer is complete and has a 2xx status; otherwise nothing
  // is left. `begin` gets the announced length (0: none) as soon as the answer starts, perhaps
  // more than once; `progress` the bytes received so far. Returns the reason when `file`
  // cannot be written, and then requests nothing and calls nothing.
  virtual std::string Download(const std::string& url, const std::string& file,
                               std::function<void(int64_t total)> begin,
                               std::function<void(int64_t received)> progress,
                               std::function<void(const Outcome&)> done) = 0;
};

// The desktop around the wizard: the user's rights and temporary directory, the files of a
// download, the shell and the program's event loop. PlatformDesktop is the system's own for
// all but the event loop, which is the toolkit's.
class Desktop {
 public:
  // A file held open so that no other program may change, rename or delete it while this
  // object lives; its bytes are read through the hold.
  class HeldFile {
   public:
    virtual ~HeldFile() = default;
    // Whether `check` holds for the file's whole content as it is now; false when the file
    // cannot be read.
    virtual bool Check(const std::function<bool(std::string_view bytes)>& check) const = 0;
  };

  virtual ~Desktop() = default;
  virtual bool IsAdmin() = 0;
  // The temporary directory, with a trailing separator.
  virtual std::string TempDirectory() = 0;
  // Makes a new directory in `parent` with a name of its own that only this user may use,
  // and returns it. Throws std::runtime_error with the reason when it cannot be made.
  virtual std::string MakePrivateDirectory(const std::string& parent) = 0;
  // Whether `file` is a regular file.
  virtual bool FileExists(const std::string& file) = 0;
  // The whole content of `file`; nothing when it cannot be read.
  virtual std::optional<std::string> ReadBytes(const std::string& file) = 0;
  // Holds `file` (see HeldFile) until the returned object goes.
  virtual std::unique_ptr<HeldFile> Hold(const std::string& file) = 0;
  // Deletes `file` when it is there.
  virtual void DeleteIfExists(const std::string& file) = 0;
  // Removes `dir` when it is empty; a directory that holds anything stays.
  virtual void RemoveEmptyDirectory(const std::string& dir) = 0;
  // Opens `file` as the desktop does (an installer: it is started).
  virtual bool OpenWithShell(const std::string& file) = 0;
  // The file version of a program's version resource; nothing where there is none.
  virtual std::optional<std::string> FileVersion(const std::string& file) = 0;
  // Ends the wizard with exit code 0.
  virtual void EndProgram() = 0;
  // Runs `task` on the program's event loop after `delay`.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// How long the connection test waits for the data interface's whole answer.
inline constexpr std::chrono::milliseconds kConnectionTestLimit{30000};

class SetupRun {
 public:
  // `download_base`: the download server, as DownloadBase gives it (empty: none);
  // `update_key`: the key whose signature a download must carry (empty: nothing downloaded
  // is started). Both as DownloadTrust has them.
  SetupRun(SetupView& view, Transfer& transfer, Desktop& desktop,
           std::function<std::string()> download_base, std::function<std::string()> update_key);

  // The start: settings, then the forms list. A failure shows its text and skips the
  // remaining steps.
  void Start();

  // The connection page's choice changed (the user picked it): the fields and the choice are
  // stored; "Aktiv" then runs the connection test, "Nicht aktiv" says the connection is off.
  // Line breaks typed or pasted into a field are dropped, and the field then shows what is
  // stored: a value of the settings file is one line.
  // A write that fails shows its reason, and then every control shows what the file holds.
  void ConnectionChanged(const std::string& user, const std::string& password, bool active);
  // The connection test's limit (kConnectionTestLimit unless set).
  void SetConnectionTestLimit(std::chrono::milliseconds limit) { connection_test_limit_ = limit; }

  // The device page's toggle was switched to `on`. A write that fails shows its reason, and
  // then every control shows what the file holds.
  void AgentScannerClicked(bool on);

  // "Formular einlesen": the user picks a form file, which is copied into the template
  // directory.
  void ImportFormClicked();

  // Downloads `installer` and its signature ("<path>.sig") from the download server into a
  // new directory that only the user may use, and starts it and ends the wizard only when
  // the signature holds under the update key (and an update is not older than this
  // build); otherwise nothing is started, the files are deleted, the page says why and the
  // view hears DownloadDone, whatever step the download came to. The file is held,
  // unchangeable, from the check until the shell has it. From the click until the download
  // has failed or the installer is started the update button is locked, and a further click
  // does nothing.
  void DownloadAndInstall(const Installer& installer);

 private:
  void LoadSettings();
  // After a failed write: the controls show what the file holds, read afresh.
  void ShowStored();
  void ListForms();
  // The progress of a download as the update page shows it: the bar's range is set once,
  // at the answer's first announcement of its length.
  void DownloadWorkBegin(int64_t total);
  void DownloadWork(int64_t count);
  void DownloadWorkEnd();
  void StartConnectionTest(const std::string& user, const std::string& password);
  void JudgeConnectionTest(const Transfer::Outcome& outcome);
  void SetNotActive();
  // The failure text of a download's outcome; empty when the file arrived.
  std::string DownloadFailure(const std::string& path, const Transfer::Outcome& outcome) const;
  void FinishDownload(const Installer& installer, const std::string& path,
                      const Transfer::Outcome& outcome);
  void CheckAndStart(const Installer& installer, const std::string& path,
                     const Transfer::Outcome& outcome);
  // Ends a download that starts nothing, at whatever step: the files made for it and their
  // directory deleted (none while `path` is empty), `text` in an error box (none when
  // empty), the update button unlocked, DownloadDone.
  void EndWithoutStart(const std::string& text, const std::string& path = {});
  void SetDownloading(bool downloading);
  void ShowFailure(const std::exception& e);

  SetupView& view_;
  Transfer& transfer_;
  Desktop& desktop_;
  std::function<std::string()> download_base_;
  std::function<std::string()> update_key_;
  SettingsStore settings_;
  bool progress_begun_ = false;
  int64_t progress_total_ = 0;  // announced length of the download under way (0: unknown)
  std::string data_url_;
  bool installed_ = true;
  std::chrono::milliseconds connection_test_limit_ = kConnectionTestLimit;
  bool downloading_ = false;  // from the click until EndWithoutStart; an installer started keeps it
};

}  // namespace quilmo::wizard
