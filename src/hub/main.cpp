// Kivo2Service: the device hub.
#include "platform/main.h"

#include <cstdio>

#include "hub/kivo2_conf.h"
#include "hub/service_unit.h"
#include "hub/socks_com.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  platform::UseUtf8Arguments(argc, argv);
  if (platform::WantsHelp(argc, argv)) {
    std::fputs(
        "usage: Kivo2Service [/INSTALL | /UNINSTALL] [/SILENT]\n"
        "Without a switch the device hub runs in the foreground until SIGTERM or Ctrl-C:\n"
        "HTTP command API on httpport (38921), device agents on tcpport (38922).\n"
        "Settings: Kivo2.conf beside the program (ssl, password, tcpport, httpport, certdir,\n"
        "ServicenamePrefix, Servicename). /INSTALL and /UNINSTALL write and remove the\n"
        "systemd unit (in $QUILMO_UNIT_DIR when set).\n",
        stdout);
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
