// Chronel: the scheduler service.
#include "platform/main.h"

#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/memory.h"
#include "scheduler/cronjob.h"
#include "service/service_app.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  const std::string usage =
      "usage: Chronel [/INSTALL | /UNINSTALL] [/SILENT]\n"
      "Without a switch the scheduler runs as the service, or in the console until it is\n"
      "stopped or Ctrl-C, and starts the scripts of schedule.conf beside the program every\n"
      "ten seconds when due. Chronel.conf (servicename, ServicenamePrefix) names the\n"
      "service.\n/INSTALL and /UNINSTALL " +
      std::string(platform::ServiceRegistrationHelp()) + ".\n";
  return platform::RunProgram(argc, argv, "Chronel", usage, [&] {
    platform::ReserveHeap(scheduler::kHeapReserve);
    const auto switches = service::ParseServiceSwitches(argc, argv);
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = platform::ProgramDir();
    std::optional<scheduler::TQuilmoCronjob> QuilmoCronjob;
    const auto create = [&]() -> platform::TService& {
      QuilmoCronjob.emplace(io, options);
      return *QuilmoCronjob;
    };
    return service::RunServiceApplication(create, switches, io);
  });
}
