// Chronel: the scheduler service.
#include "platform/main.h"

#include <cstdio>

#include "platform/fs.h"
#include "platform/service_host.h"
#include "scheduler/cronjob.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  platform::UseUtf8Arguments(argc, argv);
  if (platform::WantsHelp(argc, argv)) {
    std::printf(
        "usage: Chronel [/INSTALL | /UNINSTALL] [/SILENT]\n"
        "Without a switch the scheduler runs as the service, or in the console until it is\n"
        "stopped or Ctrl-C, and starts the scripts of schedule.conf beside the program every\n"
        "ten seconds when due. Chronel.conf (servicename, ServicenamePrefix) names the\n"
        "service.\n/INSTALL and /UNINSTALL %s.\n",
        platform::kServiceRegistrationHelp);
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
