// Listening TCP sockets on every local address, as the programs' servers open them, and
// the loop that accepts their connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asio.h"

namespace quilmo::platform {

// Opens listening sockets on all local IPv4 addresses and, where the system has IPv6, on
// all local IPv6 addresses, both at `port` (0: a free port, the same for both where it
// can be had). Sockets reuse addresses in TIME_WAIT; on Windows they hold the port
// exclusively instead. Throws std::runtime_error naming the port, after `what` (the word
// that goes before "Port" in German: "HTTP-"), when the port cannot be opened.
std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> ListenOnAllAddresses(asio::io_context& io,
                                                                           uint16_t port,
                                                                           const std::string& what);

// Opens listening sockets on each of `addresses` (IPv4 or IPv6 literals) at `port`, as
// above; an empty list means every local address. Throws std::runtime_error naming `what`
// for an address that is no IP address or cannot be listened on.
std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> ListenOn(
    asio::io_context& io, const std::vector<std::string>& addresses, uint16_t port,
    const std::string& what);

// How long an accept loop waits after a failed accept (a full descriptor table) before
// it tries again.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Accepts connections on `acceptor` until it is closed and hands each to `on_accept`, on the
// acceptor's io_context. A failed accept is tried again after kAcceptRetryPause, so that the
// loop does not spin until a descriptor is freed. The loop keeps `on_accept` (and what it
// holds) until it ends. The acceptor must belong to an io_context, whose executor the
// sockets take.
void StartAcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                     std::function<void(IoSocket)> on_accept);

// "0.0.0.0:38922 and [::]:38922" for the operator's log.
std::string DescribeListeners(const std::vector<std::shared_ptr<asio::ip::tcp::acceptor>>& all);

// "127.0.0.1:5000" or "[::1]:5000".
std::string EndpointText(const asio::ip::tcp::endpoint& ep);

}  // namespace quilmo::platform
