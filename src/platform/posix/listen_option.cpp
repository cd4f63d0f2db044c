// POSIX: a server's port may be taken again while old connections are in TIME_WAIT.
#include "platform/listen_system.h"

namespace quilmo::platform {

void SetPortOption(asio::ip::tcp::acceptor& acceptor, ErrorCode& ec) {
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

}  // namespace quilmo::platform
