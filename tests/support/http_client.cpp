// Test HTTP client on Beast's synchronous API with socket time limits.
#include "support/http_client.h"

#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/asio.h"

namespace quilmo::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Sends requests to a server under test and hands back the reply, over three routes that share the
// connecting and exchanging helpers. One-shot requests and raw byte exchanges open a socket for
// the single call; the connection class keeps its socket and read buffer between calls. In the
// one-shot and raw calls a failed connect gives an empty result.
void SetTimeouts(tcp::socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs, as the microsecond field holds only the part below a
  // second.
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

HttpResult Exchange(tcp::socket& socket, beast::flat_buffer& buffer, const std::string& target,
                    const std::string& method, const std::string& body) {
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // A method that Beast has no verb for goes out under the caller's own spelling.
  if (req.method() == http::verb::unknown) req.method_string(method);
  req.set(http::field::host, "127.0.0.1");
  if (!body.empty()) req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  // Comes after the body is set, because Content-Length is worked out from it.
  req.prepare_payload();
  HttpResult result;
  ErrorCode ec;
  http::write(socket, req, ec);
  if (ec) return result;
  http::response_parser<http::string_body> parser;
  // 64 MiB; a larger body makes the read fail, and the result then stays at its defaults even
  // though a status line arrived.
  parser.body_limit(64 << 20);
  // A reply to HEAD may announce a length but carries no body, so without this the parser would
  // wait for bytes that never come.
  if (req.method() == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser, ec);
  if (ec) return result;
  const auto& res = parser.get();
  result.status = static_cast<int>(res.result_int());
  result.content_type = std::string(res[http::field::content_type]);
  result.body = res.body();
  result.keep_alive = res.keep_alive();
  return result;
}

// Connects to `to`:`port`, from the local address `from` unless it is empty, with `timeout`
// on every later read and write.
bool Connect(tcp::socket& socket, uint16_t port, std::chrono::milliseconds timeout,
             const std::string& to = "127.0.0.1", const std::string& from = "") {
  ErrorCode ec;
  const auto address = asio::ip::make_address(to);
  if (!from.empty()) {
    // Binding needs an open socket of the right address family; without `from`, connect opens it
    // itself. Port 0 lets the system pick a free one.
    socket.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    socket.bind({asio::ip::make_address(from), 0}, ec);
    if (ec) return false;
  }
  socket.connect({address, port}, ec);
  if (ec) return false;
  SetTimeouts(socket, timeout);
  return true;
}

}  // namespace

HttpResult HttpRequest(uint16_t port, const std::string& target, const std::string& method,
                       const std::string& body, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  if (!Connect(socket, port, timeout)) return {};
  beast::flat_buffer buffer;
  return Exchange(socket, buffer, target, method, body);
}

std::string RawExchange(uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds timeout) {
  return RawExchange("", "127.0.0.1", port, bytes, timeout);
}

std::string RawExchange(const std::string& from, const std::string& to, uint16_t port,
                        const std::string& bytes, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  if (!Connect(socket, port, timeout, to, from)) return {};
  ErrorCode ec;
  // An error here does not return early; reading still follows and overwrites `ec`.
  asio::write(socket, asio::buffer(bytes), ec);
  std::string out;
  char buf[4096];
  for (;;) {
    const size_t n = socket.read_some(asio::buffer(buf), ec);
    // The peer's close arrives as an error too, so a finished reply and a broken one both end here
    // with the bytes received so far.
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

struct HttpConnection::Impl {
  asio::io_context io;
  // Declared after `io`, which it is built on and must not outlive.
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(uint16_t port) : impl_(std::make_unique<Impl>()) {
  // Uses the throwing overload, so a refused connection ends the constructor with an exception.
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

HttpConnection::~HttpConnection() = default;

HttpResult HttpConnection::Get(const std::string& target, std::chrono::milliseconds timeout) {
  SetTimeouts(impl_->socket, timeout);
  // The buffer is kept between calls because a read can take in bytes beyond the current reply,
  // and the next one must start with them.
  return Exchange(impl_->socket, impl_->buffer, target, "GET", "");
}

}  // namespace quilmo::test
