// Chronel: the scheduler service.
#include "platform/main.h"

#include <memory>
#include <optional>
#include <string>

#include "common/text_codec.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "scheduler/cronjob.h"
#include "service/service_app.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  service::ServiceProgram program{
      .name = "Chronel",
      .usage =
          "usage: Chronel [/INSTALL | /UNINSTALL] [/SILENT] | /CHECK\n"
          "Without a switch the scheduler runs as the service, or in the console until it is\n"
          "stopped or Ctrl-C, and starts the scripts of schedule.conf beside the program when\n"
          "due, each start and end noted in Chronel.log. Chronel.conf (servicename,\n"
          "ServicenamePrefix) names the service.\n"
          "/CHECK (or --check) prints what the service would do with schedule.conf: per task\n"
          "the file it starts, its interval, warnings and the next start; exit code 1 when\n"
          "something was warned about. It starts and writes nothing.\n",
      .create = [](asio::io_context& io) -> std::shared_ptr<platform::TService> {
        scheduler::TQuilmoCronjob::Options options;
        options.dir = platform::ProgramDir();
        return std::make_shared<scheduler::TQuilmoCronjob>(io, options);
      },
      .other = [](int count, char** args) -> std::optional<int> {
        for (int i = 1; i < count; ++i) {
          if (EqualsIgnoreCase(args[i], "/CHECK") || EqualsIgnoreCase(args[i], "-CHECK") ||
              EqualsIgnoreCase(args[i], "--check")) {
            std::string report;
            const int code =
                scheduler::CheckSchedule(platform::ProgramDir(), platform::NowUtcMs(), report);
            platform::WriteStd(platform::StdStream::kOut, report);
            return code;
          }
        }
        return std::nullopt;
      },
  };
  return service::ServiceMain(argc, argv, program);
}
