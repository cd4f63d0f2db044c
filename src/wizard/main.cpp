// Konfan: the setup wizard of the local web stack.
#include "platform/main.h"

#include <QApplication>
#include <optional>
#include <string>
#include <utility>

#include "platform/app_paths.h"
#include "platform/exit_error.h"
#include "platform/user.h"
#include "wizard/download_trust.h"
#include "wizard/haupt.h"

namespace {
constexpr int kExitNoDisplay = 2;  // no window can be shown
}  // namespace

int main(int argc, char** argv) {
  using namespace quilmo;
  const std::string usage =
      "Aufruf: Konfan\n"
      "Der Einrichtungsassistent des lokalen Web-Stacks (braucht eine Anzeige). Er findet den\n"
      "Stack über seinen App-Paths-Eintrag \"divavuvuz\" (" +
      std::string(platform::kAppPathsWhere) +
      ")\n"
      "oder ../htdocs/config und bearbeitet dessen db.ini.\n"
      "Downloads kommen vom eingebauten Download-Server und müssen mit dem eingebauten\n"
      "Update-Schlüssel signiert sein. Konfan.conf neben dem Programm kann beides ändern\n"
      "(downloadbase=URL, updatekey=SCHLÜSSEL) und weitere vertrauenswürdige Zertifikate\n"
      "nennen (cafile=PEM-DATEI); sie gilt nur, wenn nur Administratoren sie und die Ordner\n"
      "über ihr ändern können.\n";
  return platform::RunProgram(argc, argv, "Konfan", usage, [&] {
    wizard::DownloadTrust trust = wizard::ConfiguredTrust();
    if (!trust.notice.empty()) {
      platform::WriteStd(platform::StdStream::kErr, "Konfan: " + trust.notice + "\n");
    }
    if (!platform::DisplayAvailable()) {
      throw platform::ExitError(
          kExitNoDisplay,
          "Das Fenster kann nicht angezeigt werden: Es ist keine Anzeige erreichbar (DISPLAY oder "
          "WAYLAND_DISPLAY). Bitte Konfan in der grafischen Sitzung des Desktops starten.");
    }
    // A display that is named but cannot be opened ends the toolkit's start: with one German
    // line and this exit code, not with an abort.
    std::optional<wizard::QuietToolkitStart> quiet(std::in_place, "Konfan", kExitNoDisplay);
    QApplication app(argc, argv);
    quiet.reset();
    wizard::InstallGermanTranslations(app);
    // Liberation Sans has Arial's metrics, so texts fit where the layout puts them.
    QFont::insertSubstitution("Arial", "Liberation Sans");
    wizard::TForm1 Form1(std::move(trust));
    Form1.FormCreate();
    Form1.show();
    return app.exec();
  });
}
