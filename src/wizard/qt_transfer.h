// The wizard's network transfer on Qt Network, and the Qt side of its desktop.
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <string>

#include "wizard/platform_desktop.h"
#include "wizard/setup_run.h"

class QCoreApplication;

namespace quilmo::wizard {

// Requests with TLS 1.2 or later; the server's certificate is checked against the system's
// trust store and, when `ca_file` names a PEM file, the certificates in it. Replies arrive on
// the Qt event loop while `parent` lives; a transfer ends with this object.
class QtTransfer : public Transfer {
 public:
  QtTransfer(QObject* parent, std::string ca_file);
  ~QtTransfer() override;

  void Get(const std::string& url, const std::string& authorization,
           std::chrono::milliseconds limit, std::function<void(const Outcome&)> done) override;
  std::string Download(const std::string& url, const std::string& file,
                       std::function<void(int64_t total)> begin,
                       std::function<void(int64_t received)> progress,
                       std::function<void(const Outcome&)> done) override;

 private:
  QNetworkRequest Request(const std::string& url) const;

  QObject* parent_;
  std::string ca_file_;
  QNetworkAccessManager network_;
};

// The desktop of a Qt program: the platform's, with the program's end
// (QCoreApplication::exit) and timers of the Qt event loop.
class QtDesktop : public PlatformDesktop {
 public:
  void EndProgram() override;
  // A task that has not run yet when this object goes never runs.
  void After(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  QObject context_;  // the tasks of After end with it
};

// Loads Qt's own German texts (file dialog, message box buttons) into `app`, so that the
// German window shows no English words.
void InstallGermanTranslations(QCoreApplication& app);

// While it lives, the toolkit's own messages are held back, and one that would end the
// program (no windowing platform can be started) ends it instead with `exit_code` and one
// German line on standard error, "<program>: Das Fenster kann nicht angezeigt werden: ...",
// rather than with the toolkit's English text and an abort.
class QuietToolkitStart {
 public:
  QuietToolkitStart(const char* program, int exit_code);
  ~QuietToolkitStart();
  QuietToolkitStart(const QuietToolkitStart&) = delete;
  QuietToolkitStart& operator=(const QuietToolkitStart&) = delete;
};

}  // namespace quilmo::wizard
