// The service host's part that every system shares: the run in the foreground.
#include "platform/service_host.h"

#include <csignal>
#include <stdexcept>

#include "platform/service_host_system.h"

namespace quilmo::platform {

int RunServiceInForeground(TService& service, asio::io_context& io) {
  try {
    service.ServiceStart();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Service fehlgeschlagen bei start:") + e.what());
  }
  service.ServiceExecute(io);
  asio::signal_set stop_signals(io, SIGINT, SIGTERM);
#if defined(SIGBREAK)
  stop_signals.add(SIGBREAK);  // Ctrl-Break in a Windows console
#endif
  stop_signals.async_wait([&](const ErrorCode& ec, int) {
    if (ec) return;
    service.ServiceStopped();
    io.stop();
  });
  io.run();
  return 0;
}

}  // namespace quilmo::platform
