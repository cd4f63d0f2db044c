// Konfan: the setup wizard of the local web stack.
#include "platform/main.h"

#include <QApplication>
#include <string>
#include <utility>

#include "platform/app_paths.h"
#include "wizard/download_trust.h"
#include "wizard/haupt.h"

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
    QApplication app(argc, argv);
    wizard::InstallGermanTranslations(app);
    // Liberation Sans has Arial's metrics, so texts fit where the layout puts them.
    QFont::insertSubstitution("Arial", "Liberation Sans");
    wizard::TForm1 Form1(std::move(trust));
    Form1.FormCreate();
    Form1.show();
    return app.exec();
  });
}
