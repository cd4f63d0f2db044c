// Scanvo's window, a program part of its own: a run without a window never loads the
// toolkit.
#include <QApplication>

#include "platform/main.h"
#include "scan/form1.h"
#include "scan/source/source_manager.h"

// Runs the scan with the window shown on the program's arguments as the program split them
// (`count` of them in `args`, the program's name not among them); `argc` and `argv` go to
// the toolkit. Returns the exit code. Nothing is thrown out of it: a failure is written to
// stderr and gives exit code 1.
extern "C" int ScanvoRunWindow(int argc, char** argv, int count, const char* const* args_in) {
  using namespace quilmo;
  return platform::RunMain("Scanvo", [&] {
    const std::vector<std::string> args(args_in, args_in + count);
    QApplication app(argc, argv);
    // Where Tahoma is missing (Linux) a font of its width stands in; Windows has Tahoma, and
    // a substitute is used only for a family the system lacks.
    QFont::insertSubstitution("Tahoma", "DejaVu Sans");
    auto twain = scan::CreateSourceManager(scan::ConfiguredImageSources());
    scan::QtScanLoop loop;
    scan::TForm1 form(args, *twain, loop, scan::WriteStandardOutput);
    form.show();
    form.FormCreate();
    app.exec();
    return form.run().ExitCode();
  });
}
