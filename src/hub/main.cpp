// Kivo2Service: the device hub.
#include "platform/main.h"

#include <memory>
#include <string>

#include "hub/kivo2_conf.h"
#include "hub/service_unit.h"
#include "hub/socks_com.h"
#include "platform/fs.h"
#include "service/service_app.h"

namespace {

using namespace quilmo;

// The hub's process: the agent server, which listens in every mode, and the service module.
struct Hub {
  Hub(asio::io_context& io, const std::filesystem::path& dir)
      : AgentServer(io, hub::ReadAgentServerSettings(hub::Kivo2Conf(dir / hub::kKivo2ConfName))),
        Kivo2(AgentServer, dir) {
    AgentServer.Activate();
  }
  hub::TTCPSOCKServer AgentServer;
  hub::TKivo2 Kivo2;
};

}  // namespace

int main(int argc, char** argv) {
  service::ServiceProgram program{
      .name = "Kivo2Service",
      .usage =
          "usage: Kivo2Service [/INSTALL | /UNINSTALL] [/SILENT]\n"
          "Without a switch the device hub runs as the service, or in the console until it is\n"
          "stopped or Ctrl-C: HTTP command API on httpport (38921), device agents on tcpport\n"
          "(38922). Settings: Kivo2.conf beside the program (ssl, password, tcpport, httpport,\n"
          "certdir, ServicenamePrefix, Servicename; who may call: httpbind, tcpbind,\n"
          "allowedhosts, allowedclients with clienttoken, alloworigins; maxline, the longest\n"
          "agent line in MB).\n",
      .create = [](asio::io_context& io) -> std::shared_ptr<platform::TService> {
        platform::RaiseOpenFileLimit();
        // The program's directory is the current one, so that a relative certdir names a
        // directory beside the program.
        const auto dir = platform::ProgramDir();
        platform::SetCurrentDir(dir);
        auto process = std::make_shared<Hub>(io, dir);
        return {process, &process->Kivo2};
      },
      .other = nullptr,
  };
  return service::ServiceMain(argc, argv, program);
}
