// The HTTP server that carries the command API: HTTP/1.1 keep-alive, every method on every
// path, status 200 from the actions. Requests from senders other than the hub's callers are
// refused without running anything: 421 for a server name that is not this computer's
// (DNS rebinding), 403 for a web page of a foreign origin and for a browser's cross-site
// request, and 400 or 501 (connection closed) for framing that a proxy could read otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/caller_policy.h"
#include "hub/socks_com.h"
#include "hub/wm_default.h"
#include "platform/asio.h"

namespace quilmo::hub {

// Where the server listens and whom it serves.
struct HttpAccess {
  std::vector<std::string> bind;  // addresses to listen on; empty: every address
  CallerPolicy callers;           // the default: IP literals and "localhost" only
};

class HttpServer {
 public:
  HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
             TWebModule1::Timing timing = {}, HttpAccess access = {});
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
