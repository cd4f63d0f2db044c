// A local HTTP or HTTPS server for tests, on a thread of its own: it answers every request
// with the response the test sets and records what it received. For programs under test that
// run as separate processes (the Windows programs under Wine, say).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/test_cert.h"

namespace quilmo::test {

class LocalHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool announce_length = true;  // false: no Content-Length, the end of the body closes
    std::string content_type = "application/octet-stream";
  };
  struct Request {
    std::string method;
    std::string target;
    std::string authorization;  // the Authorization header, empty when none was sent
  };

  // Listens on 127.0.0.1 at a free port: plain HTTP, or HTTPS with `tls`'s certificate.
  explicit LocalHttpServer(Response response, const PemPair* tls = nullptr);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // The response to the requests from now on (the ones for single targets forgotten).
  void Respond(Response response);
  // The response to requests for `target` from now on.
  void RespondAt(const std::string& target, Response response);

  uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the certificate's name).
  std::string BaseUrl() const;
  // The requests received so far, in order.
  std::vector<Request> Requests() const;
  // Connections that ended without a whole request: a TLS client that refused the
  // certificate, in the handshake or right after it, say.
  int ConnectionsWithoutRequest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quilmo::test
