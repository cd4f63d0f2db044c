// Konfan: the setup wizard of the local web stack.
#include "platform/main.h"

#include <QApplication>
#include <string>

#include "platform/app_paths.h"
#include "wizard/haupt.h"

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
    QApplication app(argc, argv);
    wizard::InstallGermanTranslations(app);
    // Liberation Sans has Arial's metrics, so texts fit where the layout puts them.
    QFont::insertSubstitution("Arial", "Liberation Sans");
    wizard::TForm1 Form1;
    Form1.FormCreate();
    Form1.show();
    return app.exec();
  });
}
