// Kivo2Service: the device hub.
#include "hub/kivo2_conf.h"
#include "hub/service_unit.h"
#include "hub/socks_com.h"
#include "platform/fs.h"
#include "platform/main.h"

int main(int argc, char** argv) {
  using namespace quilmo;
  return platform::RunMain("Kivo2Service", [&] {
    const auto switches = platform::ParseServiceSwitches(argc, argv);
    const auto dir = platform::ProgramDir();
    platform::SetCurrentDir(dir);
    asio::io_context io;
    hub::TTCPSOCKServer AgentServer(io, hub::ReadAgentServerSettings(hub::Kivo2Conf()));
    hub::TKivo2 Kivo2(AgentServer, dir);
    AgentServer.Activate();
    return platform::RunServiceApplication(Kivo2, switches, io);
  });
}
