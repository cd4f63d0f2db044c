// Scanvo: scans one page, reports it in a result document and its exit code.
#include "platform/main.h"

#include <cstring>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "platform/asio.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/user.h"
#include "scan/parameter_list.h"
#include "scan/scan_run.h"
#include "scan/source/source_manager.h"

namespace {

constexpr const char* kUsage =
    "Aufruf: Scanvo [hidden] [Name=Wert ...]\n"
    "  filename=PFAD        die Seite als JPEG nach PFAD schreiben\n"
    "  outfile=PFAD         das Ergebnis nach PFAD schreiben (sonst sieben Zeilen auf der\n"
    "                       Standardausgabe)\n"
    "  format=a4|a5         Papierformat (Vorgabe a4)\n"
    "  dpi=N                Auflösung (Vorgabe 300)\n"
    "  quality=N            JPEG-Qualität (Vorgabe 50)\n"
    "  defaultScanner=NAME  der zu verwendende Scanner (Vorgabe: vom Programm gewählt)\n"
    "  barcode=1            den Barcode auf der Seite lesen\n"
    "  hidden               ohne Fenster\n"
    "Exitcodes (zu jedem außer 0 sagt eine Zeile auf der Standardfehlerausgabe, warum):\n"
    "  0  fertig: das Ergebnis ist geschrieben\n"
    "  1  das Programm selbst ist gescheitert (etwa das Fenstermodul)\n"
    "  2  die Seite konnte nicht verarbeitet werden (JPEG, die Datei filename, quality);\n"
    "     Ergebnis geschrieben\n"
    "  3  die Übertragung vom Scanner ist gescheitert; Ergebnis geschrieben\n"
    "  5  der verlangte Scanner ist nicht da, es gibt keinen, oder keiner ließ sich starten\n"
    "  6  der Scanner-Quellenmanager kann nicht geladen werden\n"
    "  7  der Start ist gescheitert, etwa an einem unbrauchbaren Argument (dpi=abc)\n"
    "  8  das Ergebnis konnte nicht geschrieben werden (outfile oder Standardausgabe);\n"
    "     kein Ergebnis\n"
    "  9  nach 20 Sekunden kein Ergebnis: der Wächter hat den Lauf beendet\n"
    "Scanvo.conf neben dem Programm kann statt der Scanner einen Ordner mit Bildern zur\n"
    "Quelle machen (imagesources=ORDNER, imagedelay=MS: jede Seite dauert MS Millisekunden),\n"
    "für Vorführungen und Support ohne Scanner. Die Datei gilt nur, wenn nur Administratoren\n"
    "sie und die Ordner über ihr ändern können.\n";

// The run's message loop without a window.
class HiddenLoop : public quilmo::scan::ScanLoop {
 public:
  explicit HiddenLoop(asio::io_context& io) : io_(io), watchdog_(io), work_(io.get_executor()) {}
  void Post(std::function<void()> task) override { asio::post(io_, std::move(task)); }
  void StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) override {
    watchdog_.expires_after(after);
    watchdog_.async_wait([fire = std::move(fire)](const quilmo::ErrorCode& ec) {
      if (!ec) fire();
    });
  }
  void Quit() override { io_.stop(); }
  void Terminate(int exit_code) override { quilmo::platform::EndProcessNow(exit_code); }

 private:
  asio::io_context& io_;
  asio::steady_timer watchdog_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

int RunHidden(const std::vector<std::string>& args) {
  auto twain = quilmo::scan::CreateSourceManager(quilmo::scan::ConfiguredImageSources());
  asio::io_context io;
  HiddenLoop loop(io);
  quilmo::scan::ScanView no_window;
  quilmo::scan::ScanRun run(args, *twain, loop, no_window, quilmo::scan::WriteStandardOutput);
  run.FormCreate();
  io.run();
  return run.ExitCode();
}

// The window lives in a module of its own; without it the scan runs hidden. The module gets
// the arguments as this program split them (the toolkit gets argc and argv as they came).
int RunWithWindow(int argc, char** argv, const std::vector<std::string>& args) {
  using RunWindow = int (*)(int, char**, int, const char* const*);
  RunWindow run_window = nullptr;
  try {
    const auto file =
        quilmo::platform::ProgramDir() / quilmo::platform::ModuleFileName("ScanvoWindow");
    run_window =
        reinterpret_cast<RunWindow>(quilmo::platform::LoadModuleFunction(file, "ScanvoRunWindow"));
  } catch (const std::exception& e) {
    quilmo::platform::WriteStd(quilmo::platform::StdStream::kErr,
                               std::string("Scanvo: Das Fenster kann nicht angezeigt werden (") +
                                   e.what() + "); der Scan läuft ohne Fenster.\n");
    return RunHidden(args);
  }
  std::vector<const char*> split;
  for (const auto& arg : args) split.push_back(arg.c_str());
  return run_window(argc, argv, static_cast<int>(split.size()), split.data());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quilmo;
  return platform::RunProgram(argc, argv, "Scanvo", kUsage, [&] {
    // A reader that closes standard output early must not end the run: the failed write is
    // ignored like any other, and the watchdog ends the run.
    platform::IgnoreBrokenPipe();
    platform::ReserveHeap(size_t{256} << 20);
    // Where the system keeps the command line whole, it is split by the program's own rules
    // for quotes; elsewhere the arguments come split already.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto line = platform::RawCommandLine()) {
      args = SplitCommandLine(*line);
      if (!args.empty()) args.erase(args.begin());  // the program
    }
    if (scan::HasHiddenSwitch(args)) return RunHidden(args);
    if (!platform::DisplayAvailable()) {
      platform::WriteStd(platform::StdStream::kErr,
                         "Scanvo: Es ist keine Anzeige erreichbar (DISPLAY oder WAYLAND_DISPLAY); "
                         "der Scan läuft ohne Fenster.\n");
      return RunHidden(args);
    }
    return RunWithWindow(argc, argv, args);
  });
}
