// Windows: a server holds its port exclusively, so that no other program can take it over.
#include "platform/listen_system.h"

namespace quilmo::platform {

void SetPortOption(asio::ip::tcp::acceptor& acceptor, ErrorCode& ec) {
  using ExclusivePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusivePort(true), ec);
}

}  // namespace quilmo::platform
