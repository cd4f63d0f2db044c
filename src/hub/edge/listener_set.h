// A server's listening sockets over the platform's (platform/listen.h): opened on its
// addresses at one port, accepting until closed. Both hub servers keep one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asio.h"

namespace quilmo::hub {

class ListenerSet {
 public:
  // Listens on each of `addresses` (every local address when empty) at `port` (0: a free
  // one). Throws std::runtime_error naming `what` ("HTTP-") when it cannot.
  void Open(asio::io_context& io, const std::vector<std::string>& addresses, uint16_t port,
            const std::string& what);
  // Hands every accepted connection to `on_accept`, which the accept loops keep until Close.
  void Accept(const std::function<void(IoSocket)>& on_accept);
  // Stops listening.
  void Close();

  // The port listened on, once open.
  uint16_t port() const { return port_; }
  // "0.0.0.0:38922 und [::]:38922" for the log.
  std::string Describe() const;

 private:
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;
  uint16_t port_ = 0;
};

}  // namespace quilmo::hub
