// Dual-stack listening: one socket per address family.
#include "platform/listen.h"

#include <stdexcept>

namespace quilmo::platform {

using asio::ip::tcp;

namespace {

// The socket option that lets a server come back at once on its port. POSIX: reuse of an
// address in TIME_WAIT. Windows: there SO_REUSEADDR would let a second program take a port
// that is in use; SO_EXCLUSIVEADDRUSE keeps the port the server's alone.
#if defined(_WIN32)
using PortOption = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
using PortOption = asio::socket_base::reuse_address;
#endif

}  // namespace

std::vector<std::shared_ptr<tcp::acceptor>> ListenOnAllAddresses(asio::io_context& io,
                                                                 uint16_t port,
                                                                 const std::string& what) {
  std::vector<std::shared_ptr<tcp::acceptor>> opened;
  const bool any_port = port == 0;
  for (const auto& address : {asio::ip::address(asio::ip::address_v4::any()),
                              asio::ip::address(asio::ip::address_v6::any())}) {
    auto acceptor = std::make_shared<tcp::acceptor>(io);
    const tcp::endpoint ep(address, port);
    ErrorCode ec;
    acceptor->open(ep.protocol(), ec);
    if (ec && address.is_v6()) break;  // no IPv6 on this machine
    if (!ec) acceptor->set_option(PortOption(true), ec);
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (address.is_v6() && (any_port || ec == boost::system::errc::address_not_available)) break;
      throw std::runtime_error(what + " port " + std::to_string(port) +
                               " cannot be opened: " + ec.message());
    }
    port = acceptor->local_endpoint().port();
    opened.push_back(std::move(acceptor));
  }
  return opened;
}

std::string EndpointText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  return (addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string()) + ":" +
         std::to_string(ep.port());
}

std::string DescribeListeners(const std::vector<std::shared_ptr<tcp::acceptor>>& all) {
  std::string text;
  for (const auto& a : all) {
    ErrorCode ec;
    text += (text.empty() ? "" : " and ") + EndpointText(a->local_endpoint(ec));
  }
  return text;
}

}  // namespace quilmo::platform
