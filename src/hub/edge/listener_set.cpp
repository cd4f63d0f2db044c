// Opening, accepting and closing a server's listeners.
#include "hub/edge/listener_set.h"

#include "platform/listen.h"

namespace quilmo::hub {

void ListenerSet::Open(asio::io_context& io, const std::vector<std::string>& addresses,
                       uint16_t port, const std::string& what) {
  acceptors_ = platform::ListenOn(io, addresses, port, what);
  port_ = acceptors_.front()->local_endpoint().port();
}

void ListenerSet::Accept(const std::function<void(IoSocket)>& on_accept) {
  for (const auto& a : acceptors_) platform::StartAcceptLoop(a, on_accept);
}

void ListenerSet::Close() {
  for (const auto& a : acceptors_) {
    ErrorCode ec;
    a->close(ec);
  }
  acceptors_.clear();
}

std::string ListenerSet::Describe() const { return platform::DescribeListeners(acceptors_); }

}  // namespace quilmo::hub
