// Chronel: the scheduler service.
#include "platform/fs.h"
#include "platform/main.h"
#include "scheduler/cronjob.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  return platform::RunMain("Chronel", [&] {
    const auto switches = platform::ParseServiceSwitches(argc, argv);
    asio::io_context io;
    scheduler::TQuilmoCronjob::Options options;
    options.dir = platform::ProgramDir();
    scheduler::TQuilmoCronjob QuilmoCronjob(io, options);
    return platform::RunServiceApplication(QuilmoCronjob, switches, io);
  });
}
