// profile_writer: writes without end through the programs' own write paths, so that a test
// can kill it at any moment. Each mode starts as its program starts (removing what a killed
// write left) and then writes its files again and again, in turn with two contents:
//   schedule DIR  the scheduler's ticks over DIR/schedule.conf, every task due
//   dbini FILE    the wizard's writes of db.ini keys
//   result FILE   Scanvo's result file, with a page of about a megabyte in base64
//   jpeg FILE     Scanvo's JPEG of a scanned page
//   chronel DIR   Chronel's start (HowToStart.txt, ChronelStart.bat, ChronelStop.bat, the
//                 scripts removed before each start so that it writes them) and Chronel.TXT
//   hub DIR       the hub's install run writing Kivo2Start.bat and Kivo2Stop.bat
// A third argument N ends the writer after N rounds (a test takes the whole contents so).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hub/service_unit.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "scan/result_document.h"
#include "scan/source/bitmap.h"
#include "scan/source/jpeg_codec.h"
#include "scheduler/cronjob.h"

namespace {

using namespace quilmo;

// Runs `round` for rounds 0, 1, ... until `rounds` (forever when negative).
template <typename Round>
int Rounds(long rounds, Round round) {
  for (long n = 0; rounds < 0 || n < rounds; ++n) round(n);
  return 0;
}

int Run(const std::string& mode, const std::string& target, long rounds) {
  const std::filesystem::path path = target;
  if (mode == "schedule") {
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = path;
    scheduler::TQuilmoCronjob service(io, options);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return Rounds(rounds, [&](long) { service.Timer1Timer(); });
  }
  if (mode == "dbini") {
    platform::TIniFile ini(path);
    return Rounds(rounds, [&](long n) {
      ini.WriteString("dataapi", "user", "\"benutzer" + std::to_string(n) + "\"");
      ini.WriteString("devices", "defaultscanner", n % 2 == 0 ? "\"zarvellink\"" : "");
    });
  }
  if (mode == "result") {
    platform::RemoveInterruptedWrites(path);  // as Scanvo's start does for its outfile
    return Rounds(rounds, [&](long n) {
      scan::ScanResult result;
      result.status = "OK";
      result.filename = n % 2 == 0 ? "seite_a.jpg" : "seite_b.jpg";
      result.base64.assign(1 << 20, n % 2 == 0 ? 'A' : 'B');
      scan::WriteResultFile(path, result, 0);
    });
  }
  if (mode == "jpeg") {
    platform::RemoveInterruptedWrites(path);  // as Scanvo's start does for its filename
    const std::string pages[] = {scan::EncodeJpeg(Bitmap(1240, 1754, 0xFF), 90),
                                 scan::EncodeJpeg(Bitmap(1240, 1754, 0x40), 90)};
    return Rounds(rounds, [&](long n) { platform::ReplaceFileDurably(path, pages[n % 2]); });
  }
  if (mode == "chronel") {
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = path;
    scheduler::TQuilmoCronjob service(io, options);
    return Rounds(rounds, [&](long n) {
      platform::DeleteFileIfExists(path / "ChronelStart.bat");
      platform::DeleteFileIfExists(path / "ChronelStop.bat");
      service.ServiceCreate();
      service.LogError(n % 2 == 0 ? "Aufgabe A kann nicht starten"
                                  : "Aufgabe B kann nicht starten");
    });
  }
  if (mode == "hub") {
    asio::io_context io;
    hub::AgentServerSettings settings;
    settings.port = 0;
    settings.log_prefix = "profile_writer";
    hub::TTCPSOCKServer agents(io, settings);
    hub::TKivo2 module(agents, path);
    return Rounds(rounds, [&](long) {
      platform::DeleteFileIfExists(path / "Kivo2Start.bat");
      platform::DeleteFileIfExists(path / "Kivo2Stop.bat");
      module.ServiceBeforeInstall();
    });
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(
        stderr,
        "usage: profile_writer schedule|chronel|hub DIR [N] | dbini|result|jpeg FILE [N]\n");
    return 2;
  }
  const int code = Run(argv[1], argv[2], argc == 4 ? std::atol(argv[3]) : -1);
  if (code == 2) std::fprintf(stderr, "profile_writer: unknown mode %s\n", argv[1]);
  return code;
}
