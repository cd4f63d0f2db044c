// Kivo2Service: the device hub.
#include "platform/main.h"

#include <memory>
#include <optional>
#include <string>

#include "common/text_codec.h"
#include "hub/agents/socks_com.h"
#include "hub/conf_check.h"
#include "hub/rules/kivo2_conf.h"
#include "hub/service_unit.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "service/service_app.h"

namespace {

using namespace quilmo;

// The hub's process: the agent server, which listens in every mode, and the service module.
// A service run stops at the first value it cannot use, the HTTP side's included, before it
// logs anything else, so that the one line says what to change; an install or uninstall run
// listens only for its length and does not say where.
struct Hub {
  Hub(asio::io_context& io, const std::filesystem::path& dir, bool service_run)
      : AgentServer(io, hub::ReadAgentServerSettings(hub::Kivo2Conf(dir / hub::kKivo2ConfName))),
        Kivo2(AgentServer, dir) {
    if (service_run) Kivo2.ReadHttpSettings();
    // What /CHECK warns about, once at start: a setting the service does not read as meant.
    for (const auto& warning : hub::Kivo2ConfWarnings(hub::Kivo2Conf(dir / hub::kKivo2ConfName))) {
      platform::LogLine("Kivo2Service: Warnung: " + warning);
    }
    AgentServer.Activate(/*announce=*/service_run);
  }
  hub::TTCPSOCKServer AgentServer;
  hub::TKivo2 Kivo2;
};

}  // namespace

int main(int argc, char** argv) {
  // argc and argv as ServiceMain leaves them, for the factory below to tell the mode.
  int* args_count = &argc;
  char*** args = &argv;
  service::ServiceProgram program{
      .name = "Kivo2Service",
      .usage =
          "Aufruf: Kivo2Service [/INSTALL | /UNINSTALL] [/SILENT] | /CHECK\n"
          "Ohne Schalter läuft der Gerätedienst als Dienst oder in der Konsole, bis er beendet\n"
          "wird oder Strg+C kommt: HTTP-Befehlsschnittstelle auf httpport (38921),\n"
          "Geräteagenten auf tcpport (38922). Einstellungen: Kivo2.conf neben dem Programm\n"
          "(ssl, password, tcpport, httpport, certdir, ServicenamePrefix, Servicename; wer\n"
          "aufrufen darf: httpbind, tcpbind, allowedhosts, allowedclients, clienttoken,\n"
          "alloworigins; maxline, die längste Zeile eines Agenten in MB).\n"
          "/CHECK (oder --check) zeigt die Einstellungen, mit denen der Dienst liefe, und warnt\n"
          "vor allem, was er nicht liest oder nicht verwenden kann; Rückgabewert 1, wenn\n"
          "gewarnt wurde. Es öffnet keinen Port und startet nichts.\n",
      .create = [args_count, args](asio::io_context& io) -> std::shared_ptr<platform::TService> {
        platform::RaiseOpenFileLimit();
        // The program's directory is the current one, so that a relative certdir names a
        // directory beside the program.
        const auto dir = platform::ProgramDir();
        service::EnterProgramDir(dir);
        const service::ServiceSwitches switches = service::ParseServiceSwitches(*args_count, *args);
        auto process = std::make_shared<Hub>(io, dir, !switches.install && !switches.uninstall);
        return {process, &process->Kivo2};
      },
      .check =
          [] {
            std::string report;
            const int code = hub::CheckKivo2Conf(
                hub::Kivo2Conf(platform::ProgramDir() / hub::kKivo2ConfName), report);
            platform::WriteStd(platform::StdStream::kOut, report);
            return code;
          },
  };
  return service::ServiceMain(argc, argv, program);
}
