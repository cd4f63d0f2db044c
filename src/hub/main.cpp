// Kivo2Service: the device hub.
#include "platform/main.h"

#include <optional>
#include <string>

#include "hub/kivo2_conf.h"
#include "hub/service_unit.h"
#include "hub/socks_com.h"
#include "platform/fs.h"
#include "service/service_app.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  const std::string usage =
      "usage: Kivo2Service [/INSTALL | /UNINSTALL] [/SILENT]\n"
      "Without a switch the device hub runs as the service, or in the console until it is\n"
      "stopped or Ctrl-C: HTTP command API on httpport (38921), device agents on tcpport\n"
      "(38922). Settings: Kivo2.conf beside the program (ssl, password, tcpport, httpport,\n"
      "certdir, ServicenamePrefix, Servicename; who may call: httpbind, tcpbind,\n"
      "allowedhosts, allowedclients, alloworigins; maxline, the longest agent line in MB).\n"
      "/INSTALL and /UNINSTALL " +
      std::string(platform::ServiceRegistrationHelp()) + ".\n";
  return platform::RunProgram(argc, argv, "Kivo2Service", usage, [&] {
    const auto switches = service::ParseServiceSwitches(argc, argv);
    platform::RaiseOpenFileLimit();
    // The program's directory is the current one, so that a relative certdir names a
    // directory beside the program.
    const auto dir = platform::ProgramDir();
    platform::SetCurrentDir(dir);
    asio::io_context io{1};  // one thread runs the hub
    // The agent server, then the module; the agent server listens in every mode. In a
    // service run this happens inside the service's start, so that a failure is reported.
    std::optional<hub::TTCPSOCKServer> AgentServer;
    std::optional<hub::TKivo2> Kivo2;
    const auto create = [&]() -> platform::TService& {
      AgentServer.emplace(io, hub::ReadAgentServerSettings(hub::Kivo2Conf(dir / "Kivo2.conf")));
      Kivo2.emplace(*AgentServer, dir);
      AgentServer->Activate();
      return *Kivo2;
    };
    return service::RunServiceApplication(create, switches, io);
  });
}
