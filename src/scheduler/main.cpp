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
          "Aufruf: Chronel [/INSTALL | /UNINSTALL] [/SILENT] | /CHECK\n"
          "Ohne Schalter läuft der Planer als Dienst oder in der Konsole, bis er beendet wird\n"
          "oder Strg+C kommt, und startet die Skripte aus schedule.conf neben dem Programm,\n"
          "wenn sie fällig sind; jeder Start und jedes Ende steht in Chronel.log. Chronel.conf\n"
          "(servicename, ServicenamePrefix) benennt den Dienst.\n"
          "/CHECK (oder --check) zeigt, was der Dienst mit schedule.conf täte: je Aufgabe die\n"
          "Datei, die er startet, ihren Abstand, Warnungen und den nächsten Start; Rückgabewert\n"
          "1, wenn gewarnt wurde. Es startet und schreibt nichts.\n",
      .create = [](asio::io_context& io) -> std::shared_ptr<platform::TService> {
        scheduler::TQuilmoCronjob::Options options;
        options.dir = platform::ProgramDir();
        return std::make_shared<scheduler::TQuilmoCronjob>(io, options);
      },
      .check =
          [] {
            std::string report;
            const int code =
                scheduler::CheckSchedule(platform::ProgramDir(), platform::NowUtcMs(), report);
            platform::WriteStd(platform::StdStream::kOut, report);
            return code;
          },
  };
  return service::ServiceMain(argc, argv, program);
}
