// Chronel: the scheduler service.
#include "platform/main.h"

#include <cstdio>

#include "platform/fs.h"
#include "scheduler/cronjob.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  platform::UseUtf8Arguments(argc, argv);
  if (platform::WantsHelp(argc, argv)) {
    std::fputs(
        "usage: Chronel [/INSTALL | /UNINSTALL] [/SILENT]\n"
        "Without a switch the scheduler runs in the foreground until SIGTERM or Ctrl-C and\n"
        "starts the scripts of schedule.conf beside the program every ten seconds when due.\n"
        "Chronel.conf (servicename, ServicenamePrefix) names the service; /INSTALL and\n"
        "/UNINSTALL write and remove the systemd unit (in $QUILMO_UNIT_DIR when set).\n",
        stdout);
    return 0;
  }
  return platform::RunMain("Chronel", [&] {
    const auto switches = platform::ParseServiceSwitches(argc, argv);
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = platform::ProgramDir();
    scheduler::TQuilmoCronjob QuilmoCronjob(io, options);
    return platform::RunServiceApplication(QuilmoCronjob, switches, io);
  });
}
