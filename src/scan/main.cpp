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
    "usage: Scanvo [hidden] [name=value ...]\n"
    "  filename=PATH        write the page as JPEG to PATH\n"
    "  outfile=PATH         write the result document to PATH (else: seven lines on stdout)\n"
    "  format=a4|a5         paper size (default a4)\n"
    "  dpi=N                resolution (default 300)\n"
    "  quality=N            JPEG quality (default 50)\n"
    "  defaultScanner=NAME  the source to use (default: chosen by the tool)\n"
    "  barcode=1            read the barcode on the page\n"
    "  hidden               no window\n"
    "Exit codes (every code but 0 comes with one line on stderr that says why):\n"
    "  0  done: the result document is written\n"
    "  1  the program itself failed (for example the window module)\n"
    "  2  the page could not be handled (JPEG, the filename file, quality); result written\n"
    "  3  the transfer from the scanner failed; result written\n"
    "  5  the scanner asked for is not there, there is none, or none could be started\n"
    "  6  the source manager cannot be loaded\n"
    "  7  start-up failed, for example an argument that cannot be used (dpi=abc)\n"
    "  8  the result could not be written (outfile or standard output); no result\n"
    "  9  no result within 20 seconds: the watchdog ended the run\n"
    "SCANVO_IMAGE_SOURCES=DIR makes the image files in DIR the sources;\n"
    "SCANVO_IMAGE_DELAY=MS makes each of their pages take MS milliseconds.\n";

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
  auto twain = quilmo::scan::CreateSourceManager();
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
