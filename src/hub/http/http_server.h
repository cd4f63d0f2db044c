// The HTTP server that carries the command API: HTTP/1.1 keep-alive, every method on every
// path, status 200 from the actions. Requests from senders other than the hub's callers are
// refused without running anything and their connection closed (request_screening.h).
// Every answer carries Cache-Control: no-store. Connections are bounded per address and in
// all, and close when idle (HttpLimits).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/agents/socks_com.h"
#include "hub/edge/clock.h"
#include "hub/http/wm_default.h"
#include "hub/rules/caller_policy.h"
#include "platform/asio.h"

namespace quilmo::hub {

// How many connections the server holds and how long each may wait, so that no client
// can starve the others or the agent. Limits are kept to within a second.
struct HttpLimits {
  // Connections of one peer address (loopback addresses count to the total only), and of
  // all together. A new connection beyond either cap makes room: at its address's cap the
  // oldest of the address's idle ones goes (one idle for a second at least); at the total cap
  // the address with the most connections gives up the one with the least claim to stay,
  // the one that has waited longest for a request that is still not whole (idle, or sending
  // its request slowly). A connection whose request is being answered never goes. When none
  // can go, the new one is closed.
  size_t per_address = 32;
  size_t total = 512;
  // A request's header must be complete this long after the connection was opened or the
  // request's first byte arrived, and its body `body_limit` after its header; a connection
  // idle between requests is closed after `keep_alive`. The API reads no body: a client's
  // short one passes at once, and a trickling one cannot hold a connection long.
  std::chrono::seconds head_limit{5};
  std::chrono::seconds body_limit{10};
  std::chrono::seconds keep_alive{30};
  // A refused caller that a setting could let in (a page's origin, a program's address, a
  // missing or wrong clienttoken) is logged at most once in this time, with the count of its
  // refusals in between.
  std::chrono::milliseconds log_interval{60000};
};

// Where the server listens and whom it serves.
struct HttpAccess {
  std::vector<std::string> bind;  // addresses to listen on; empty: every address
  CallerPolicy callers;           // the default: IP literals and "localhost" only
  HttpLimits limits;
};

class HttpServer {
 public:
  // A server whose limits run on `clock`.
  HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
             TWebModule1::Timing timing = {}, HttpAccess access = {},
             HubClock& clock = SteadyHubClock());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens; throws std::runtime_error when the port cannot be opened. Call these on the
  // io thread or while the io_context is not running.
  void Activate();
  // Stops listening and closes every connection; waiting /exec calls end unanswered.
  void Deactivate();
  uint16_t Port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::hub
