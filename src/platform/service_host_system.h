// The system's side of the service host (platform/<os>/service_host.cpp), for the shared
// part in platform/service_host.cpp.
#pragma once

#include "platform/service_host.h"

namespace quilmo::platform {

// Runs the service here, not under the service manager: its start, its work on `io`, until
// Ctrl-C or a termination request. A failed start throws "Service fehlgeschlagen bei
// start:<reason>".
int RunServiceInForeground(TService& service, asio::io_context& io);

}  // namespace quilmo::platform
