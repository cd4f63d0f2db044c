// Kivo2Service: the device hub.
#include <csignal>

#include "hub/kivo2_conf.h"
#include "hub/socks_com.h"
#include "platform/fs.h"
#include "platform/main.h"

int main() {
  using namespace quilmo;
  return platform::RunMain("Kivo2Service", [] {
    platform::SetCurrentDir(platform::ProgramDir());
    asio::io_context io;
    hub::TTCPSOCKServer AgentServer(io, hub::ReadAgentServerSettings(hub::Kivo2Conf()));
    AgentServer.Activate();
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const std::error_code&, int) { io.stop(); });
    io.run();
    return 0;
  });
}
