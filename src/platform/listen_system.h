// The system's side of listening (platform/<os>/listen_option.cpp), for platform/listen.cpp.
#pragma once

#include "platform/asio.h"

namespace quilmo::platform {

// Sets the option that lets a server come back at once on its port, on an open acceptor.
// POSIX: reuse of an address in TIME_WAIT. Windows: there SO_REUSEADDR would let a second
// program take a port that is in use; SO_EXCLUSIVEADDRUSE keeps the port the server's alone.
void SetPortOption(asio::ip::tcp::acceptor& acceptor, ErrorCode& ec);

}  // namespace quilmo::platform
