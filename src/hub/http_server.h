// The HTTP server that carries the command API: all addresses, HTTP/1.1 keep-alive, every
// method on every path, status 200 from the actions and 400 for malformed requests.
#pragma once

#include <cstdint>
#include <memory>

#include "hub/socks_com.h"
#include "hub/wm_default.h"
#include "platform/asio.h"

namespace quilmo::hub {

class HttpServer {
 public:
  HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
             TWebModule1::Timing timing = {});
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
