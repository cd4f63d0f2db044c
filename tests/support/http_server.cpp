// The test HTTP(S) server: one coroutine per connection, one request per connection.
#include "support/http_server.h"

#include <map>
#include <mutex>
#include <thread>

#include "platform/asio_ssl.h"

namespace quilmo::test {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// The value of header `name` in a request head, empty when it is missing.
std::string Header(const std::string& head, const std::string& name) {
  // Starting at the first CR LF skips the request line. Header names are put in lower case before
  // the comparison, so `name` must be given in lower case. The first match wins.
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const size_t colon = head.find(':', at);
    const size_t end = head.find("\r\n", at);
    // A line without a colon of its own finds one in a later line, or none at all, and is skipped.
    if (colon == std::string::npos || colon > end) continue;
    std::string key = head.substr(at, colon - at);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != name) continue;
    size_t from = colon + 1;
    while (from < end && head[from] == ' ') ++from;
    return head.substr(from, end - from);
  }
  return {};
}

}  // namespace

// Holds the listening socket, the answers set by the test and what was received. One thread runs
// `io` and so every coroutine; `mutex` guards the answers and records, which the test's thread
// reaches too.
struct LocalHttpServer::Impl {
  // Port 0 lets the system pick a free port, and the acceptor listens once it is built, so port()
  // works before the thread starts. Without `tls`, `context` stays null, which is how Accept and
  // BaseUrl tell HTTP from HTTPS.
  Impl(Response r, const PemPair* tls)
      : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), response(std::move(r)) {
    if (tls != nullptr) {
      context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      context->use_certificate_chain(asio::buffer(tls->cert_pem));
      context->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
  }

  // Each connection gets a coroutine of its own, so a client that is slow to send does not hold up
  // the next accept.
  awaitable<void> Accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      if (context) {
        asio::co_spawn(
            io,
            Serve(std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), *context)),
            asio::detached);
      } else {
        asio::co_spawn(io, Serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
      }
    }
  }

  template <typename Stream>
  awaitable<void> Serve(std::shared_ptr<Stream> stream) {
    ErrorCode ec;
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      co_await stream->async_handshake(asio::ssl::stream_base::server,
                                       asio::redirect_error(use_awaitable, ec));
    }
    std::string head;
    if (!ec) {
      co_await asio::async_read_until(*stream, asio::dynamic_buffer(head), "\r\n\r\n",
                                      asio::redirect_error(use_awaitable, ec));
    }
    // Reached when the handshake failed, since the read is then skipped, or when the connection
    // ended before the blank line that closes the head.
    if (ec) {
      std::lock_guard lock(mutex);
      ++without_request;
      co_return;
    }
    Request request;
    // For "GET /a HTTP/1.1", blank is 3 and blank2 is 6, so the target is the 2 characters from
    // index 4.
    const size_t blank = head.find(' ');
    const size_t blank2 = head.find(' ', blank + 1);
    request.method = head.substr(0, blank);
    request.target = head.substr(blank + 1, blank2 - blank - 1);
    // The head is cut after the last header's line end, so that body bytes already read past the
    // blank line are not taken for headers.
    request.authorization = Header(head.substr(0, head.find("\r\n\r\n") + 2), "authorization");
    std::string reply;
    {
      // Held until the reply is a string of its own, because `response` refers to an object that
      // the test's thread may replace through Respond or RespondAt. The lock is released before
      // the next co_await.
      std::lock_guard lock(mutex);
      requests.push_back(request);
      const auto own = by_target.find(request.target);
      const Response& response = own != by_target.end() ? own->second : this->response;
      reply = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
              "\r\nContent-Type: " + response.content_type + "\r\n";
      if (response.announce_length) {
        reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      }
      reply += "Connection: close\r\n\r\n" + response.body;
    }
    co_await asio::async_write(*stream, asio::buffer(reply),
                               asio::redirect_error(use_awaitable, ec));
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      // close_notify goes out at once; the client's answer to it is waited for briefly,
      // then the connection closes, which ends a body sent without a length.
      asio::steady_timer linger(io, std::chrono::milliseconds(200));
      // The handler ignores its error code, so it closes the socket after 200 ms and also when the
      // shutdown ends first and the timer's destruction cancels the wait. Its copy of `stream`
      // keeps the socket alive until then.
      linger.async_wait([stream](ErrorCode) {
        ErrorCode ignored;
        stream->lowest_layer().close(ignored);
      });
      co_await stream->async_shutdown(asio::redirect_error(use_awaitable, ec));
    } else {
      stream->shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // Destroyed after the members below: its end destroys the coroutines still pending.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::unique_ptr<asio::ssl::context> context;
  mutable std::mutex mutex;
  Response response;
  std::map<std::string, Response> by_target;
  std::vector<Request> requests;
  int without_request = 0;
  std::thread thread;
};

LocalHttpServer::LocalHttpServer(Response response, const PemPair* tls)
    : impl_(std::make_unique<Impl>(std::move(response), tls)) {
  // Accept is queued before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The thread uses Impl through a plain pointer, so it must be joined before impl_ is destroyed.
LocalHttpServer::~LocalHttpServer() {
  impl_->io.stop();
  impl_->thread.join();
}

void LocalHttpServer::Respond(Response response) {
  std::lock_guard lock(impl_->mutex);
  impl_->response = std::move(response);
  impl_->by_target.clear();
}

void LocalHttpServer::RespondAt(const std::string& target, Response response) {
  std::lock_guard lock(impl_->mutex);
  impl_->by_target[target] = std::move(response);
}

uint16_t LocalHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LocalHttpServer::BaseUrl() const {
  return (impl_->context ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

std::vector<LocalHttpServer::Request> LocalHttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int LocalHttpServer::ConnectionsWithoutRequest() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->without_request;
}

}  // namespace quilmo::test
