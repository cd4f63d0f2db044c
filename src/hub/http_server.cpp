// The command API's HTTP server on Boost.Beast, one coroutine per connection.
#include "hub/http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <list>

#include "common/text_codec.h"
#include "platform/listen.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace quilmo::hub {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr size_t kBodyLimit = 1 << 20;  // request bodies are never read, only skipped
constexpr auto kLingerLimit = std::chrono::seconds(2);

constexpr std::string_view kPlain = "text/plain; charset=utf-8";
constexpr std::string_view kHostRefused =
    "Unbekannter Servername: Aufrufe nimmt der Dienst nur unter dem Namen oder der Adresse "
    "dieses Computers an.";
constexpr std::string_view kOriginRefused =
    "Aufruf aus einer fremden Webseite: Der Dienst nimmt ihn nicht an.";

using Head = http::request_header<>;

// How a request is taken, decided from its header alone.
struct Screening {
  http::status refusal = http::status::unknown;  // set: answered with it and closed
  std::string_view text;                         // the refusal's body
  std::string allow_origin;  // a foreign origin that may read the answer (CORS)
  bool preflight = false;    // a browser's question before the real request
};

// The value of the header field `name` (a known field or a name), empty when absent.
template <typename Name>
std::string_view Field(const Head& head, Name name) {
  const auto it = head.find(name);
  return it == head.end() ? std::string_view()
                          : std::string_view(it->value().data(), it->value().size());
}

bool Has(const Head& head, beast::string_view name) { return head.count(name) > 0; }

// The framing rules that keep this server and a proxy in front of it reading the same
// requests: the transfer codings end in chunked, once, and are known; no length beside
// them; one server name, and one with HTTP/1.1.
http::status FramingFault(const Head& head) {
  std::string codings;
  for (auto [it, end] = head.equal_range(http::field::transfer_encoding); it != end; ++it) {
    codings += std::string(it->value()) + ",";
  }
  if (head.count(http::field::transfer_encoding) > 0) {
    std::vector<std::string> list;
    for (const auto& item : SplitList(codings)) {
      list.push_back(FoldCase(TrimControl(std::string_view(item).substr(0, item.find(';')))));
    }
    if (list.empty() || list.back() != "chunked" ||
        std::count(list.begin(), list.end(), "chunked") != 1 || head.version() < 11 ||
        head.count(http::field::content_length) > 0) {
      return http::status::bad_request;
    }
    if (list.size() > 1) return http::status::not_implemented;  // a coding other than chunked
  }
  const size_t hosts = head.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return http::status::bad_request;
  return http::status::unknown;
}

Screening Screen(const Head& head, const CallerPolicy& callers) {
  Screening s;
  if (const http::status fault = FramingFault(head); fault != http::status::unknown) {
    s.refusal = fault;
    s.text = fault == http::status::bad_request ? "Bad Request" : "Not Implemented";
    return s;
  }
  const std::string_view host = Field(head, http::field::host);
  if (head.count(http::field::host) > 0 && !HostAllowed(host, callers)) {
    s.refusal = http::status::misdirected_request;
    s.text = kHostRefused;
    return s;
  }
  s.preflight = head.method() == http::verb::options && Has(head, "Access-Control-Request-Method");
  // A browser names the page's origin, and with Fetch Metadata whether the page is another
  // site's; a program such as the web application sends neither.
  if (head.count(http::field::origin) > 0) {
    const std::string_view origin = Field(head, http::field::origin);
    if (!OriginAllowed(origin, host, callers)) {
      s.refusal = http::status::forbidden;
      s.text = kOriginRefused;
      return s;
    }
    if (std::find(callers.origins.begin(), callers.origins.end(), origin) !=
        callers.origins.end()) {
      s.allow_origin = origin;
    }
  } else {
    const std::string_view site = Field(head, beast::string_view("Sec-Fetch-Site"));
    if (s.preflight || EqualsIgnoreCase(site, "cross-site") ||
        EqualsIgnoreCase(site, "same-site")) {
      s.refusal = http::status::forbidden;
      s.text = kOriginRefused;
    }
  }
  return s;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, TTCPSOCKServer& agents, uint16_t p, TWebModule1::Timing t,
       HttpAccess a)
      : io(io_context), agent_server(agents), port(p), access(std::move(a)), module(agents, t) {}

  awaitable<void> Session(std::shared_ptr<beast::tcp_stream> stream);

  asio::io_context& io;
  TTCPSOCKServer& agent_server;
  uint16_t port;
  HttpAccess access;
  uint16_t bound_port = 0;
  TWebModule1 module;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::list<std::weak_ptr<beast::tcp_stream>> sessions;  // io thread only
  bool active = false;
};

awaitable<void> HttpServer::Impl::Session(std::shared_ptr<beast::tcp_stream> stream) {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  bool refused = false;  // the connection ends on a refusal, perhaps with bytes unread
  // A short answer of the HTTP layer itself; the connection closes after it.
  auto refuse = [&](http::status status, std::string_view text, unsigned version) {
    http::response<http::string_body> r{status, version < 10 ? 11 : version};
    r.set(http::field::content_type, std::string(kPlain));
    r.body() = text;
    r.keep_alive(false);
    r.prepare_payload();
    return r;
  };
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      stream->expires_after(kIdleLimit);
      ErrorCode ec;
      co_await http::async_read_header(*stream, buffer, parser,
                                       asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || !active) break;
      Screening screen;
      if (!ec) {
        const Head& head = parser.get();
        screen = Screen(head, access.callers);
        if (screen.refusal != http::status::unknown) {
          refused = true;
          auto r = refuse(screen.refusal, screen.text, head.version());
          co_await http::async_write(*stream, r, asio::redirect_error(use_awaitable, ec));
          break;
        }
        if (head.version() >= 11 &&
            EqualsIgnoreCase(Field(head, http::field::expect), "100-continue") &&
            !parser.is_done()) {
          // The client waits for this before it sends its body.
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(stream->socket(), asio::buffer(kContinue), use_awaitable);
        }
        co_await http::async_read(*stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec == beast::error::timeout || !active) break;
      }
      if (ec) {
        if (ec.category() == ErrorCode(http::error::bad_target).category()) {
          // A request that does not parse gets a 400 from the HTTP layer.
          refused = true;
          auto r = refuse(http::status::bad_request, "Bad Request", 11);
          co_await http::async_write(*stream, r, asio::redirect_error(use_awaitable, ec));
        }
        break;
      }
      stream->expires_never();
      const auto& request = parser.get();

      http::response<http::string_body> response{http::status::ok, request.version()};
      if (screen.preflight) {
        // Answered here, without running anything: what the origin may send.
        response.result(http::status::no_content);
        response.set(http::field::access_control_allow_methods,
                     std::string(Field(request, http::field::access_control_request_method)));
        if (Has(request, "Access-Control-Request-Headers")) {
          response.set(
              http::field::access_control_allow_headers,
              std::string(Field(request, beast::string_view("Access-Control-Request-Headers"))));
        }
        if (EqualsIgnoreCase(
                Field(request, beast::string_view("Access-Control-Request-Private-Network")),
                "true")) {
          response.set("Access-Control-Allow-Private-Network", "true");
        }
        response.set(http::field::access_control_max_age, "600");
      } else {
        WebResponse answer = co_await module.Dispatch(
            std::string_view(request.target().data(), request.target().size()),
            /*run_commands=*/request.method() != http::verb::head);
        if (!active) break;
        response.set(http::field::content_type, answer.content_type);
        response.body() = std::move(answer.body);
      }
      if (!screen.allow_origin.empty()) {
        response.set(http::field::access_control_allow_origin, screen.allow_origin);
        response.set(http::field::vary, "Origin");
      }
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      if (screen.preflight) response.erase(http::field::content_length);  // none with a 204
      if (request.method() == http::verb::head) response.body().clear();
      const bool large = response.body().size() >= platform::kLargeBuffer;
      stream->expires_after(kIdleLimit);
      co_await http::async_write(*stream, response, use_awaitable);
      if (large) {
        // A long answer of the agent has been passed on: its memory goes back.
        std::string().swap(response.body());
        platform::ReleaseFreeMemory();
      }
      if (!response.keep_alive()) break;
    }
  } catch (...) {
    // The client went away or the server stops: the connection ends.
  }
  ErrorCode ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (refused && active) {
    // What the client still sends (the body of a refused request) is read and dropped for
    // a moment: a socket closed with unread bytes resets the connection, and the client
    // could lose the answer.
    stream->expires_after(kLingerLimit);
    std::array<char, 4096> scratch;
    for (size_t drained = 0; drained <= kBodyLimit;) {
      ErrorCode ec;
      drained += co_await stream->async_read_some(asio::buffer(scratch),
                                                  asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
  }
  stream->socket().close(ignored);
}

HttpServer::HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
                       TWebModule1::Timing timing, HttpAccess access)
    : impl_(std::make_shared<Impl>(io, agent_server, port, timing, std::move(access))) {}

HttpServer::~HttpServer() { Deactivate(); }

void HttpServer::Activate() {
  if (impl_->active) return;
  impl_->acceptors = platform::ListenOn(impl_->io, impl_->access.bind, impl_->port, "HTTP");
  impl_->bound_port = impl_->acceptors.front()->local_endpoint().port();
  impl_->active = true;
  platform::LogLine("Kivo2Service: HTTP command API listening on " +
                    platform::DescribeListeners(impl_->acceptors));
  for (const auto& a : impl_->acceptors) {
    platform::StartAcceptLoop(a, [impl = impl_](tcp::socket socket) {
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      impl->sessions.remove_if([](const auto& w) { return w.expired(); });
      impl->sessions.push_back(stream);
      asio::co_spawn(impl->io, impl->Session(stream), asio::detached);
    });
  }
}

void HttpServer::Deactivate() {
  if (!impl_->active) return;
  impl_->active = false;
  for (const auto& a : impl_->acceptors) {
    ErrorCode ec;
    a->close(ec);
  }
  impl_->acceptors.clear();
  impl_->module.StopAll();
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
