// The command API's HTTP server on Boost.Beast, one coroutine per connection.
#include "hub/http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>

#include "platform/listen.h"
#include "platform/log.h"

namespace quilmo::hub {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr size_t kBodyLimit = 1 << 20;  // request bodies are never read, only skipped

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, TTCPSOCKServer& agents, uint16_t p, TWebModule1::Timing t)
      : io(io_context),
        agent_server(agents),
        port(p),
        waiters(io_context),
        module(agents, waiters, t) {}

  awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor);
  awaitable<void> Session(std::shared_ptr<beast::tcp_stream> stream);

  asio::io_context& io;
  TTCPSOCKServer& agent_server;
  uint16_t port;
  uint16_t bound_port = 0;
  ExecWaiters waiters;
  TWebModule1 module;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::list<std::weak_ptr<beast::tcp_stream>> sessions;  // io thread only
  bool active = false;
};

awaitable<void> HttpServer::Impl::AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor) {
  auto self = shared_from_this();
  for (;;) {
    ErrorCode ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!active || !acceptor->is_open()) co_return;
      // Too many open files, say: a pause, so the loop does not spin until one is freed.
      asio::steady_timer pause(io, platform::kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    sessions.remove_if([](const auto& w) { return w.expired(); });
    sessions.push_back(stream);
    asio::co_spawn(io, Session(stream), asio::detached);
  }
}

awaitable<void> HttpServer::Impl::Session(std::shared_ptr<beast::tcp_stream> stream) {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      stream->expires_after(kIdleLimit);
      ErrorCode ec;
      co_await http::async_read(*stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || !active) break;
      if (ec) {
        if (ec.category() == ErrorCode(http::error::bad_target).category()) {
          // A request that does not parse gets a 400 from the HTTP layer.
          http::response<http::string_body> bad{http::status::bad_request, 11};
          bad.set(http::field::content_type, "text/plain; charset=utf-8");
          bad.body() = "Bad Request";
          bad.keep_alive(false);
          bad.prepare_payload();
          co_await http::async_write(*stream, bad, asio::redirect_error(use_awaitable, ec));
        }
        break;
      }
      stream->expires_never();
      const auto& request = parser.get();
      WebResponse answer = co_await module.Dispatch(
          std::string_view(request.target().data(), request.target().size()));
      if (!active) break;

      http::response<http::string_body> response{http::status::ok, request.version()};
      response.set(http::field::content_type, answer.content_type);
      response.keep_alive(request.keep_alive());
      response.body() = std::move(answer.body);
      response.prepare_payload();
      if (request.method() == http::verb::head) response.body().clear();
      stream->expires_after(kIdleLimit);
      co_await http::async_write(*stream, response, use_awaitable);
      if (!response.keep_alive()) break;
    }
  } catch (...) {
    // The client went away or the server stops: the connection ends.
  }
  ErrorCode ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->socket().close(ignored);
}

HttpServer::HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
                       TWebModule1::Timing timing)
    : impl_(std::make_shared<Impl>(io, agent_server, port, timing)) {}

HttpServer::~HttpServer() { Deactivate(); }

void HttpServer::Activate() {
  if (impl_->active) return;
  impl_->acceptors = platform::ListenOnAllAddresses(impl_->io, impl_->port, "HTTP");
  impl_->bound_port = impl_->acceptors.front()->local_endpoint().port();
  impl_->active = true;
  std::weak_ptr<Impl> weak = impl_;
  impl_->agent_server.SetAnswerListener([weak](const std::string& id) {
    if (auto impl = weak.lock()) impl->waiters.Notify(id);
  });
  platform::LogLine("Kivo2Service: HTTP command API listening on " +
                    platform::DescribeListeners(impl_->acceptors));
  for (const auto& a : impl_->acceptors) {
    asio::co_spawn(impl_->io, impl_->AcceptLoop(a), asio::detached);
  }
}

void HttpServer::Deactivate() {
  if (!impl_->active) return;
  impl_->active = false;
  impl_->agent_server.SetAnswerListener(nullptr);
  for (const auto& a : impl_->acceptors) {
    ErrorCode ec;
    a->close(ec);
  }
  impl_->acceptors.clear();
  impl_->waiters.StopAll();
  for (const auto& weak : impl_->sessions) {
    if (auto stream = weak.lock()) {
      ErrorCode ec;
      stream->socket().close(ec);
    }
  }
  impl_->sessions.clear();
}

uint16_t HttpServer::Port() const { return impl_->bound_port; }

}  // namespace quilmo::hub
