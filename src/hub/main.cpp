// Kivo2Service: the device hub.
#include "platform/main.h"

#include <cstdio>

#include "hub/kivo2_conf.h"
#include "hub/service_unit.h"
#include "hub/socks_com.h"
#include "platform/fs.h"
#include "platform/service_host.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  platform::UseUtf8Arguments(argc, argv);
  if (platform::WantsHelp(argc, argv)) {
    std::printf(
        "usage: Kivo2Service [/INSTALL | /UNINSTALL] [/SILENT]\n"
        "Without a switch the device hub runs as the service, or in the console until it is\n"
        "stopped or Ctrl-C: HTTP command API on httpport (38921), device agents on tcpport\n"
        "(38922). Settings: Kivo2.conf beside the program (ssl, password, tcpport, httpport,\n"
        "certdir, ServicenamePrefix, Servicename).\n/INSTALL and /UNINSTALL %s.\n",
        platform::kServiceRegistrationHelp);
    return 0;
  }
  return platform::RunMain("Kivo2Service", [&] {
    const auto switches = platform::ParseServiceSwitches(argc, argv);
    platform::RaiseOpenFileLimit();
    const auto dir = platform::ProgramDir();
    platform::SetCurrentDir(dir);
    asio::io_context io;
    hub::TTCPSOCKServer AgentServer(io, hub::ReadAgentServerSettings(hub::Kivo2Conf()));
    hub::TKivo2 Kivo2(AgentServer, dir);
    AgentServer.Activate();
    return platform::RunServiceApplication(Kivo2, switches, io);
  });
}
