// Konfan: the setup wizard of the local web stack.
#include "platform/main.h"

#include <QApplication>
#include <optional>
#include <string>

#include "platform/app_paths.h"
#include "platform/exit_error.h"
#include "platform/user.h"
#include "wizard/haupt.h"

namespace {
constexpr int kExitNoDisplay = 2;  // no window can be shown
}  // namespace

int main(int argc, char** argv) {
  using namespace quilmo;
  const std::string usage =
      "usage: Konfan\n"
      "The setup wizard of the local web stack (needs a display). It finds the stack through\n"
      "its App Paths entry \"divavuvuz\" (" +
      std::string(platform::kAppPathsWhere) +
      ")\n"
      "or ../htdocs/config, and edits its db.ini.\n"
      "KONFAN_DOWNLOAD_BASE sets the download server, KONFAN_CA_FILE an extra trusted CA,\n"
      "KONFAN_UPDATE_KEY the key whose signature a download must carry (tests).\n";
  return platform::RunProgram(argc, argv, "Konfan", usage, [&] {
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
    wizard::TForm1 Form1;
    Form1.FormCreate();
    Form1.show();
    return app.exec();
  });
}
