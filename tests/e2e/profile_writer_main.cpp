// profile_writer: writes without end through the programs' own write paths, so that a test
// can kill it at any moment. "schedule DIR": the scheduler's ticks over DIR/schedule.conf,
// every task due; "dbini FILE": the wizard's writes of db.ini keys.
#include <cstdio>
#include <string>

#include "platform/profile_file.h"
#include "scheduler/cronjob.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: profile_writer schedule DIR | dbini FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "schedule") {
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = argv[2];
    scheduler::TQuilmoCronjob service(io, options);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) service.Timer1Timer();
  }
  platform::TIniFile ini(argv[2]);
  for (long n = 0;; ++n) {
    ini.WriteString("dataapi", "user", "\"benutzer" + std::to_string(n) + "\"");
    ini.WriteString("devices", "defaultscanner", n % 2 == 0 ? "\"zarvellink\"" : "");
  }
}
