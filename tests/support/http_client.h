// A blocking HTTP/1.1 client for tests, with a time limit on every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quilmo::test {

struct HttpResult {
  int status = 0;  // 0 when no complete response arrived
  std::string content_type;
  std::string body;
  bool keep_alive = false;
};

// Sends one request to 127.0.0.1:`port` on a new connection and reads the response.
HttpResult HttpRequest(uint16_t port, const std::string& target, const std::string& method = "GET",
                       const std::string& body = "",
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sends raw bytes on a new connection and returns everything read until the server closes
// it or `timeout` passes.
std::string RawExchange(uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The same from the local address `from` (any when empty) to `to`:`port`.
std::string RawExchange(const std::string& from, const std::string& to, uint16_t port,
                        const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A connection kept open for several requests (HTTP keep-alive).
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port);
  ~HttpConnection();
  HttpResult Get(const std::string& target,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quilmo::test
