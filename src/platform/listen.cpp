// Dual-stack listening (one socket per address family) and the servers' accept loop.
#include "platform/listen.h"

#include <stdexcept>

#include "platform/listen_system.h"
#include "platform/system_error.h"

namespace quilmo::platform {

using asio::ip::tcp;

namespace {

// A listening socket at `ep`, or the error of the step that failed.
std::shared_ptr<tcp::acceptor> Listen(asio::io_context& io, const tcp::endpoint& ep,
                                      ErrorCode& ec) {
  // The acceptor comes back even when a step failed, so the caller can tell by is_open() whether
  // it was opening the socket that failed.
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  // Each later step runs only while `ec` is clear, so the first failure is the one the caller
  // sees.
  acceptor->open(ep.protocol(), ec);
  // The option bears on how bind treats the port, so it has to be set after open and before bind.
  if (!ec) SetPortOption(*acceptor, ec);
  // Without this an IPv6 wildcard socket can take IPv4 connections as well and collide with the
  // IPv4 socket at the same port.
  if (!ec && ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  return acceptor;
}

std::runtime_error CannotOpen(const std::string& what, const std::string& where, uint16_t port,
                              const ErrorCode& ec) {
  return std::runtime_error(what + "Port " + std::to_string(port) + where +
                            " lässt sich nicht öffnen: " + ErrorCodeText(ec));
}

}  // namespace

std::vector<std::shared_ptr<tcp::acceptor>> ListenOnAllAddresses(asio::io_context& io,
                                                                 uint16_t port,
                                                                 const std::string& what) {
  std::vector<std::shared_ptr<tcp::acceptor>> opened;
  // Noted before the loop, because `port` is overwritten with the port of the first socket.
  const bool any_port = port == 0;
  // IPv4 comes first and must succeed; the IPv6 socket then follows at the port IPv4 got.
  for (const auto& address : {asio::ip::address(asio::ip::address_v4::any()),
                              asio::ip::address(asio::ip::address_v6::any())}) {
    ErrorCode ec;
    auto acceptor = Listen(io, tcp::endpoint(address, port), ec);
    if (ec) {
      // No IPv6 on this machine, or not at the port that IPv4 was given.
      if (address.is_v6() &&
          (!acceptor->is_open() || any_port || ec == boost::system::errc::address_not_available)) {
        break;
      }
      throw CannotOpen(what, "", port, ec);
    }
    // With port 0 the system picks one, say 50000, and IPv6 is then asked for 50000 too. With a
    // fixed port this changes nothing.
    port = acceptor->local_endpoint().port();
    opened.push_back(std::move(acceptor));
  }
  return opened;
}

std::vector<std::shared_ptr<tcp::acceptor>> ListenOn(asio::io_context& io,
                                                     const std::vector<std::string>& addresses,
                                                     uint16_t port, const std::string& what) {
  if (addresses.empty()) return ListenOnAllAddresses(io, port, what);
  std::vector<std::shared_ptr<tcp::acceptor>> opened;
  for (const auto& text : addresses) {
    ErrorCode ec;
    const asio::ip::address address = asio::ip::make_address(text, ec);
    // A throw here or below closes the sockets opened so far, as `opened` holds the references to
    // them.
    if (ec) throw std::runtime_error(what + "Adresse \"" + text + "\" ist keine IP-Adresse");
    auto acceptor = Listen(io, tcp::endpoint(address, port), ec);
    if (ec) throw CannotOpen(what, " an " + text, port, ec);
    port = acceptor->local_endpoint().port();  // port 0: the same port on every address
    opened.push_back(std::move(acceptor));
  }
  return opened;
}

namespace {

// One accept loop: an accept, the socket handed over, the next accept.
struct AcceptLoop : std::enable_shared_from_this<AcceptLoop> {
  // Members are initialised in the order they are declared: `io` is read from the member
  // `acceptor`, since `a` has been moved from by then, and `pause` needs `io`.
  AcceptLoop(std::shared_ptr<tcp::acceptor> a, std::function<void(IoSocket)> f)
      : acceptor(std::move(a)),
        io(static_cast<asio::io_context&>(
            asio::query(acceptor->get_executor(), asio::execution::context))),
        on_accept(std::move(f)),
        pause(io) {}

  void Next() {
    // The handler's `self` keeps the loop alive while an accept is pending. The new socket is
    // given `io` as its context.
    acceptor->async_accept(io, [self = shared_from_this()](const ErrorCode& ec, IoSocket socket) {
      if (!ec) {
        self->on_accept(std::move(socket));
        self->Next();
        return;
      }
      // Returning without a new accept or timer drops the last reference the loop holds to itself,
      // which frees `on_accept` and the acceptor's reference.
      if (!self->acceptor->is_open() || ec == asio::error::operation_aborted) return;
      self->pause.expires_after(kAcceptRetryPause);
      // The timer's error is not looked at: the next accept is started either way and ends the
      // loop if the acceptor has been closed meanwhile.
      self->pause.async_wait([self](const ErrorCode&) { self->Next(); });
    });
  }

  std::shared_ptr<tcp::acceptor> acceptor;
  asio::io_context& io;
  std::function<void(IoSocket)> on_accept;
  IoTimer pause;
};

}  // namespace

void StartAcceptLoop(std::shared_ptr<tcp::acceptor> acceptor,
                     std::function<void(IoSocket)> on_accept) {
  // The loop must be owned by a shared_ptr before Next() calls shared_from_this(). This one is
  // temporary; the pending accept holds the loop afterwards.
  std::make_shared<AcceptLoop>(std::move(acceptor), std::move(on_accept))->Next();
}

std::string EndpointText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  return (addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string()) + ":" +
         std::to_string(ep.port());
}

std::string DescribeListeners(const std::vector<std::shared_ptr<tcp::acceptor>>& all) {
  std::string text;
  for (const auto& a : all) {
    ErrorCode ec;
    text += (text.empty() ? "" : " und ") + EndpointText(a->local_endpoint(ec));
  }
  return text;
}

}  // namespace quilmo::platform
