// The command API's HTTP server on Boost.Beast, one coroutine per connection.
#include "hub/http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "common/text_codec.h"
#include "platform/listen.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace quilmo::hub {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr size_t kBodyLimit = 1 << 20;  // request bodies are never read, only skipped
constexpr auto kLingerLimit = std::chrono::seconds(2);
// How often connections are checked against their limits: the limits above are kept to
// within this.
constexpr auto kSweepPeriod = std::chrono::seconds(1);
// The most a request's bytes are read ahead at a time.
constexpr size_t kReadChunk = 16384;

constexpr std::string_view kPlain = "text/plain; charset=utf-8";
constexpr std::string_view kHostRefused =
    "Unbekannter Servername: Aufrufe nimmt der Dienst nur unter dem Namen oder der Adresse "
    "dieses Computers an.";
constexpr std::string_view kOriginRefused =
    "Aufruf aus einer fremden Webseite: Der Dienst nimmt ihn nicht an.";

// Memory for the header of one request: taken in order from a block that the connection
// keeps, and given back all at once before the next request is read. What does not fit
// comes from the heap.
class HeadArena {
 public:
  void* Allocate(size_t size, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size <= block_.size()) {
      used_ = at + size;
      return block_.data() + at;
    }
    return ::operator new(size);
  }
  void Deallocate(void* p) {
    const std::less<const void*> before;
    if (before(p, block_.data()) || !before(p, block_.data() + block_.size())) {
      ::operator delete(p);
    }
  }
  void Reset() { used_ = 0; }

 private:
  alignas(std::max_align_t) std::array<char, 2048> block_;
  size_t used_ = 0;
};

template <typename T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(HeadArena& a) : arena(&a) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
  T* allocate(size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t) { arena->Deallocate(p); }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
  HeadArena* arena;
};

using Parser = http::request_parser<http::string_body, ArenaAllocator<char>>;
using Head = http::request_header<http::basic_fields<ArenaAllocator<char>>>;

// Bodies up to this size are sent in one piece with the head.
constexpr size_t kInlineBody = 4096;

// A response as the bytes it is sent as: the head, built field by field, with a short body
// after it, or a long body of its own. A connection keeps one for all its responses.
class Response {
 public:
  void Start(http::status status, unsigned version, std::string_view content_type = {}) {
    version_ = version;
    bytes_.clear();
    const auto reason = http::obsolete_reason(status);
    bytes_.append("HTTP/").append(1, static_cast<char>('0' + version / 10)).append(1, '.');
    bytes_.append(1, static_cast<char>('0' + version % 10)).append(1, ' ');
    bytes_.append(std::to_string(static_cast<unsigned>(status))).append(1, ' ');
    bytes_.append(reason.data(), reason.size()).append("\r\n");
    if (!content_type.empty()) Set("Content-Type", content_type);
  }
  void Set(std::string_view name, std::string_view value) {
    bytes_.append(name).append(": ").append(value).append("\r\n");
  }
  // Ends the head: the connection's fate as HTTP/1.0 and 1.1 say it, the body's length
  // (without `length`, for a 204, none), and for a HEAD request no body after it.
  void Finish(std::string body, bool keep_alive, bool length = true, bool head_only = false) {
    if (version_ >= 11 && !keep_alive) Set("Connection", "close");
    if (version_ < 11 && keep_alive) Set("Connection", "keep-alive");
    if (length) Set("Content-Length", std::to_string(body.size()));
    bytes_.append("\r\n");
    if (head_only) return;
    if (body.size() <= kInlineBody) {
      bytes_.append(body);
    } else {
      long_body_ = std::move(body);
    }
  }
  std::array<asio::const_buffer, 2> Buffers() const {
    return {asio::buffer(bytes_), asio::buffer(long_body_)};
  }
  size_t LongBodySize() const { return long_body_.size(); }
  // Gives back the memory of a long body.
  void DropLongBody() { std::string().swap(long_body_); }
  const std::string& bytes() const { return bytes_; }

 private:
  unsigned version_ = 11;
  std::string bytes_;
  std::string long_body_;
};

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

// A client's connection and the sweep after which the server closes it. Reads and writes
// set it, so a client that stops sending or reading ends; counting sweeps instead of
// reading the clock keeps this to two stores per request.
struct HttpConnection {
  HttpConnection(IoSocket s, const uint64_t& sweeps) : socket(std::move(s)), sweeps_(sweeps) {}
  // At least `limit` from now, at most one sweep period more.
  void LimitTo(std::chrono::seconds limit) {
    deadline = sweeps_ + 1 + static_cast<uint64_t>(limit / kSweepPeriod);
  }
  void NoLimit() { deadline = UINT64_MAX; }

  IoSocket socket;
  uint64_t deadline = UINT64_MAX;  // the sweep that closes it

 private:
  const uint64_t& sweeps_;  // the sweeps done so far
};

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, TTCPSOCKServer& agents, uint16_t p, TWebModule1::Timing t,
       HttpAccess a)
      : io(io_context),
        agent_server(agents),
        port(p),
        access(std::move(a)),
        module(agents, t),
        sweep(io_context) {}

  IoAwaitable<void> Session(std::shared_ptr<HttpConnection> conn);
  // Closes the connections whose time is up, every kSweepPeriod while active.
  void Sweep();

  asio::io_context& io;
  TTCPSOCKServer& agent_server;
  uint16_t port;
  HttpAccess access;
  uint16_t bound_port = 0;
  TWebModule1 module;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<std::weak_ptr<HttpConnection>> connections;  // io thread only
  IoTimer sweep;
  uint64_t sweeps = 0;
  bool active = false;
};

void HttpServer::Impl::Sweep() {
  sweep.expires_after(kSweepPeriod);
  sweep.async_wait([weak = weak_from_this()](const ErrorCode& ec) {
    const auto self = weak.lock();
    if (ec || !self || !self->active) return;
    const uint64_t now = ++self->sweeps;
    std::erase_if(self->connections, [now](const std::weak_ptr<HttpConnection>& w) {
      const auto conn = w.lock();
      if (!conn) return true;
      if (conn->deadline <= now) {
        ErrorCode ignored;
        conn->socket.close(ignored);  // its pending read or write ends with an error
      }
      return false;
    });
    self->Sweep();
  });
}

namespace {

// Reads into `buffer` and feeds `parser` until the request's header is complete, or with
// `whole` the whole request. The errors are those of Beast's reads: end_of_stream when the
// connection ends before a byte of a request, the parser's own, the socket's.
IoAwaitable<ErrorCode> ReadRequest(IoSocket& socket, beast::flat_buffer& buffer, Parser& parser,
                                   bool whole) {
  if (whole) parser.eager(true);
  ErrorCode ec;
  for (;;) {
    while (buffer.size() > 0) {
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec || (whole ? parser.is_done() : parser.is_header_done())) co_return ec;
      if (used == 0) break;
    }
    ec = {};
    const size_t room = std::min(kReadChunk, buffer.max_size() - buffer.size());
    if (room == 0) co_return http::error::buffer_overflow;
    const size_t n =
        co_await socket.async_read_some(buffer.prepare(room), asio::redirect_error(use_io, ec));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      parser.put_eof(ec);
      if (!ec && !(whole ? parser.is_done() : parser.is_header_done())) {
        ec = http::error::partial_message;
      }
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

}  // namespace

IoAwaitable<void> HttpServer::Impl::Session(std::shared_ptr<HttpConnection> conn) {
  auto self = shared_from_this();
  IoSocket& socket = conn->socket;
  beast::flat_buffer buffer;
  HeadArena arena;
  std::optional<Parser> parser;
  Response response;
  bool refused = false;  // the connection ends on a refusal, perhaps with bytes unread
  // Writes the response: in one piece, or the head and a long body together.
  auto send = [&]() -> IoAwaitable<void> {
    conn->LimitTo(kIdleLimit);
    if (response.LongBodySize() > 0) {
      co_await asio::async_write(socket, response.Buffers(), use_io);
    } else {
      co_await asio::async_write(socket, asio::buffer(response.bytes()), use_io);
    }
  };
  // A short answer of the HTTP layer itself; the connection closes after it.
  auto refuse = [&](http::status status, std::string_view text, unsigned version) {
    response.Start(status, version < 10 ? 11 : version, kPlain);
    response.Finish(std::string(text), /*keep_alive=*/false);
    return send();
  };
  try {
    for (;;) {
      parser.reset();
      arena.Reset();
      parser.emplace(std::piecewise_construct, std::make_tuple(),
                     std::make_tuple(ArenaAllocator<char>(arena)));
      parser->body_limit(kBodyLimit);
      conn->LimitTo(kIdleLimit);
      ErrorCode ec = co_await ReadRequest(socket, buffer, *parser, /*whole=*/false);
      if (ec == http::error::end_of_stream || !active) break;
      Screening screen;
      if (!ec) {
        const Head& head = parser->get();
        screen = Screen(head, access.callers);
        if (screen.refusal != http::status::unknown) {
          refused = true;
          co_await refuse(screen.refusal, screen.text, head.version());
          break;
        }
        if (!parser->is_done()) {
          if (head.version() >= 11 &&
              EqualsIgnoreCase(Field(head, http::field::expect), "100-continue")) {
            // The client waits for this before it sends its body.
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(kContinue), use_io);
          }
          ec = co_await ReadRequest(socket, buffer, *parser, /*whole=*/true);
          if (!active) break;
        }
      }
      if (ec) {
        if (ec.category() == ErrorCode(http::error::bad_target).category()) {
          // A request that does not parse gets a 400 from the HTTP layer.
          refused = true;
          co_await refuse(http::status::bad_request, "Bad Request", 11);
        }
        break;
      }
      const auto& request = parser->get();
      const bool head_only = request.method() == http::verb::head;

      std::string body;
      if (screen.preflight) {
        // Answered here, without running anything: what the origin may send.
        response.Start(http::status::no_content, request.version());
        response.Set("Access-Control-Allow-Methods",
                     Field(request, http::field::access_control_request_method));
        if (Has(request, "Access-Control-Request-Headers")) {
          response.Set("Access-Control-Allow-Headers",
                       Field(request, beast::string_view("Access-Control-Request-Headers")));
        }
        if (EqualsIgnoreCase(
                Field(request, beast::string_view("Access-Control-Request-Private-Network")),
                "true")) {
          response.Set("Access-Control-Allow-Private-Network", "true");
        }
        response.Set("Access-Control-Max-Age", "600");
      } else {
        const std::string_view target(request.target().data(), request.target().size());
        std::optional<WebResponse> answer = module.AnswerAtOnce(target, !head_only);
        if (!answer) {
          conn->NoLimit();  // the wait for the agent has its own limit
          answer = co_await module.Exec(target);
          if (!active) break;
        }
        response.Start(http::status::ok, request.version(), answer->content_type);
        body = std::move(answer->body);
      }
      if (!screen.allow_origin.empty()) {
        response.Set("Access-Control-Allow-Origin", screen.allow_origin);
        response.Set("Vary", "Origin");
      }
      const bool keep_alive = request.keep_alive();
      response.Finish(std::move(body), keep_alive, /*length=*/!screen.preflight, head_only);
      co_await send();
      const bool large = response.LongBodySize() >= platform::kLargeBuffer;
      response.DropLongBody();
      // A long answer of the agent has been passed on: its memory goes back.
      if (large) platform::ReleaseFreeMemory();
      if (!keep_alive) break;
    }
  } catch (...) {
    // The client went away or the server stops: the connection ends.
  }
  ErrorCode ignored;
  socket.shutdown(IoSocket::shutdown_send, ignored);
  if (refused && active) {
    // What the client still sends (the body of a refused request) is read and dropped for
    // a moment: a socket closed with unread bytes resets the connection, and the client
    // could lose the answer.
    conn->LimitTo(kLingerLimit);
    std::array<char, 4096> scratch;
    for (size_t drained = 0; drained <= kBodyLimit;) {
      ErrorCode ec;
      drained +=
          co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(use_io, ec));
      if (ec) break;
    }
  }
  socket.close(ignored);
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
    platform::StartAcceptLoop(a, [impl = impl_](IoSocket socket) {
      auto conn = std::make_shared<HttpConnection>(std::move(socket), impl->sweeps);
      impl->connections.push_back(conn);
      asio::co_spawn(impl->io, impl->Session(std::move(conn)), asio::detached);
    });
  }
  impl_->Sweep();
}

void HttpServer::Deactivate() {
  if (!impl_->active) return;
  impl_->active = false;
  for (const auto& a : impl_->acceptors) {
    ErrorCode ec;
    a->close(ec);
  }
  impl_->acceptors.clear();
  impl_->sweep.cancel();
  impl_->module.StopAll();
  for (const auto& weak : impl_->connections) {
    if (auto conn = weak.lock()) {
      ErrorCode ec;
      conn->socket.close(ec);
    }
  }
  impl_->connections.clear();
}

uint16_t HttpServer::Port() const { return impl_->bound_port; }

}  // namespace quilmo::hub
