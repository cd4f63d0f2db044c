// The command API's HTTP server on Boost.Beast, one coroutine per connection.
#include "hub/http_server.h"

#include <algorithm>
#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <optional>
#include <variant>

#include "common/text_codec.h"
#include "hub/http_query.h"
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

constexpr std::string_view kPlain = "text/plain; charset=utf-8";
constexpr std::string_view kHostRefused =
    "Unbekannter Servername: Aufrufe nimmt der Dienst nur unter dem Namen oder der Adresse "
    "dieses Computers an.";
constexpr std::string_view kOriginRefused =
    "Aufruf aus einer fremden Webseite: Der Dienst nimmt ihn nicht an.";
constexpr std::string_view kClientRefused =
    "Aufruf von einer nicht zugelassenen Adresse oder nicht unter localhost: Der Dienst nimmt "
    "ihn nicht an.";

// Why a header block and a hand-written response head, where Beast offers its own: the web
// application polls the status page, often from many tabs, and the hub answers on the same
// io thread that serves the agent. Beast's fields allocate per field and its serializer
// formats each response anew; the block below and the Response class keep a request's
// header and its response in memory the connection reuses, with no allocation per field.
// bench/hub_exec measures it against a bare one-thread server that sends the same bytes:
// 6.3 us of CPU per status page with 64 clients against the bare server's 4.8 us (1.29x; the
// benchmark's target is 1.3x).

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
using Request = Parser::value_type;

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
    // No answer is a script or a style sheet, whatever a page that includes it expects.
    Set("X-Content-Type-Options", "nosniff");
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
  std::string allow_origin;                      // a foreign origin that may read the answer (CORS)
  bool preflight = false;                        // a browser's question before the real request
};

// The value of the header field `name` (a known field or a name), empty when absent.
template <typename Name>
std::string_view Field(const Head& head, Name name) {
  const auto it = head.find(name);
  return it == head.end() ? std::string_view()
                          : std::string_view(it->value().data(), it->value().size());
}

template <typename Name>
bool Has(const Head& head, Name name) {
  return head.count(name) > 0;
}

// The framing rules that keep this server and a proxy in front of it reading the same
// requests: the transfer codings end in chunked, once, and are known; no length beside
// them, and one length, given once; one server name, and one with HTTP/1.1.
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
  // A list of lengths ("56, 56") or the field twice: a proxy may take another one.
  if (head.count(http::field::content_length) > 1 ||
      Field(head, http::field::content_length).find(',') != std::string_view::npos) {
    return http::status::bad_request;
  }
  const size_t hosts = head.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return http::status::bad_request;
  // Fields a browser sends once: two of them leave it open which one counts.
  if (head.count(http::field::origin) > 1 || head.count(beast::string_view("Sec-Fetch-Site")) > 1) {
    return http::status::bad_request;
  }
  return http::status::unknown;
}

// Whether a browser's Fetch Metadata says the request may come from a page of another
// site: anything but a request the user typed ("none") or one of the hub's own pages.
bool MaybeCrossSite(const Head& head) {
  if (!Has(head, "Sec-Fetch-Site")) return false;
  const std::string_view site = TrimControl(Field(head, beast::string_view("Sec-Fetch-Site")));
  return !EqualsIgnoreCase(site, "none") && !EqualsIgnoreCase(site, "same-origin");
}

// The request's peer and the name of the server it connected to, for the callers' rules.
struct Peer {
  asio::ip::address address;
  std::string local_host;  // the address the client connected to, as a Host value
};

Screening Screen(const Head& head, const CallerPolicy& callers, const Peer& peer) {
  Screening s;
  auto refuse = [&s](http::status status, std::string_view text) {
    s.refusal = status;
    s.text = text;
    return s;
  };
  if (const http::status fault = FramingFault(head); fault != http::status::unknown) {
    return refuse(fault, fault == http::status::bad_request ? "Bad Request" : "Not Implemented");
  }
  // Nothing here speaks another protocol (a WebSocket, say): such a request runs nothing.
  if (Has(head, http::field::upgrade)) return refuse(http::status::bad_request, "Bad Request");
  // The server name that counts: a target in absolute form names it in place of Host; a
  // request without any names the address it connected to.
  const std::string_view target(head.target().data(), head.target().size());
  std::string_view host = peer.local_host;
  if (const auto authority = TargetAuthority(target)) {
    if (authority->empty() || authority->find('@') != std::string_view::npos) {
      return refuse(http::status::bad_request, "Bad Request");
    }
    host = *authority;
  } else if (Has(head, http::field::host)) {
    host = Field(head, http::field::host);
  }
  if (!HostAllowed(host, callers)) return refuse(http::status::misdirected_request, kHostRefused);
  s.preflight = head.method() == http::verb::options && Has(head, "Access-Control-Request-Method");
  // A browser names the page's origin. An origin of `alloworigins` may call from any address
  // (the browser vouches for it); every other caller is a program of the web stack, which
  // sends no Origin, on this computer or at an address of `allowedclients`.
  const std::string_view origin = Field(head, http::field::origin);
  if (Has(head, http::field::origin) && !IsOwnOrigin(origin, host)) {
    if (!OriginListed(origin, callers)) return refuse(http::status::forbidden, kOriginRefused);
    s.allow_origin = TrimControl(origin);
    return s;
  }
  // A browser sends Fetch Metadata only to some addresses, and a plain GET of an image or a
  // form carries no Origin anywhere: the peer and the name decide.
  if (s.preflight || MaybeCrossSite(head)) return refuse(http::status::forbidden, kOriginRefused);
  if (!ClientAllowed(peer.address, host, callers)) {
    return refuse(http::status::forbidden, kClientRefused);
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

// The most bytes of one element of a request that wait for its end: the header block (the
// parser's own limit), a chunk-size line with its extensions, the trailer fields.
constexpr size_t kElementLimit = 8192;

// Whether the unread start of a chunked body holds a whole chunk line (with, for the last
// chunk, its trailer) that the parser still waits on: an extension whose quote is never
// closed, which it reads past the line's end for more.
bool StuckChunkLine(std::string_view rest) {
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);  // the end of the chunk before
  if (rest.find("\r\n") == std::string_view::npos) return false;
  const std::string_view size = rest.substr(0, rest.find_first_not_of("0123456789abcdefABCDEF"));
  const bool last = size.find_first_not_of('0') == std::string_view::npos;
  return !last || rest.find("\r\n\r\n") != std::string_view::npos;
}

// Whether the complete header block at the start of `bytes` folds a field over lines
// (obs-fold), which a proxy may read otherwise; nothing when the block is not complete yet.
std::optional<bool> HeaderFolds(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  for (size_t at = bytes.find("\r\n"); at < end; at = bytes.find("\r\n", at + 2)) {
    if (bytes[at + 2] == ' ' || bytes[at + 2] == '\t') return true;
  }
  return false;
}

// Reads into `buffer` and feeds `parser` until the request's header is complete, or with
// `whole` the whole request. The errors are those of Beast's reads: end_of_stream when the
// connection ends before a byte of a request, the parser's own, the socket's; and the
// parser's header_limit for an element longer than kElementLimit or a folded field.
IoAwaitable<ErrorCode> ReadRequest(IoSocket& socket, beast::flat_buffer& buffer, Parser& parser,
                                   bool whole) {
  if (whole) parser.eager(true);
  ErrorCode ec;
  for (;;) {
    while (buffer.size() > 0) {
      if (!parser.is_header_done()) {
        const auto bytes = static_cast<const char*>(buffer.data().data());
        const auto folds = HeaderFolds(std::string_view(bytes, buffer.size()));
        if (folds.value_or(false)) co_return http::error::header_limit;
      }
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more && used == 0 && parser.is_header_done() &&
          parser.chunked() &&
          StuckChunkLine({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
        co_return http::error::bad_chunk_extension;
      }
      if (ec == http::error::need_more) break;
      if (ec || (whole ? parser.is_done() : parser.is_header_done())) co_return ec;
      if (used == 0) break;
    }
    ec = {};
    // What the parser left unread is the start of an element it cannot take yet. Reads
    // stop at the element limit, so that a longer element is refused even when its end
    // has arrived.
    if (buffer.size() >= kElementLimit) co_return http::error::header_limit;
    const size_t n = co_await socket.async_read_some(buffer.prepare(kElementLimit - buffer.size()),
                                                     asio::redirect_error(use_io, ec));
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

// The request's peer and the address it connected to, as a Host value.
Peer PeerOf(const IoSocket& socket) {
  Peer peer;
  ErrorCode ec;
  peer.address = socket.remote_endpoint(ec).address();
  const auto local = socket.local_endpoint(ec).address();
  peer.local_host = local.is_v6() ? "[" + local.to_string() + "]" : local.to_string();
  return peer;
}

// What became of the next request on a connection.
struct Admission {
  enum Outcome { kEnd, kRefused, kServe } outcome = kEnd;
  Screening screen;       // kRefused: the refusal and its text; kServe: how to answer
  unsigned version = 11;  // kRefused: the version to answer in
};

// Reads the next request's header, screens it, and unless it is refused reads its body:
// kServe with the whole request in `parser`, kRefused with the refusal, or kEnd when the
// connection ends or breaks.
IoAwaitable<Admission> ReadScreened(IoSocket& socket, beast::flat_buffer& buffer, Parser& parser,
                                    const CallerPolicy& callers, const Peer& peer) {
  parser.body_limit(kBodyLimit);
  Admission a;
  ErrorCode ec = co_await ReadRequest(socket, buffer, parser, /*whole=*/false);
  if (!ec) {
    const Head& head = parser.get();
    a.screen = Screen(head, callers, peer);
    if (a.screen.refusal != http::status::unknown) {
      a.outcome = Admission::kRefused;
      a.version = head.version() < 10 ? 11 : head.version();
      co_return a;
    }
    if (!parser.is_done()) {
      if (head.version() >= 11 &&
          EqualsIgnoreCase(Field(head, http::field::expect), "100-continue")) {
        // The client waits for this before it sends its body.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kContinue), use_io);
      }
      ec = co_await ReadRequest(socket, buffer, parser, /*whole=*/true);
    }
  }
  if (!ec) {
    a.outcome = Admission::kServe;
  } else if (ec.category() == ErrorCode(http::error::bad_target).category() &&
             ec != http::error::end_of_stream) {
    // A request that does not parse gets a 400 from the HTTP layer.
    a.outcome = Admission::kRefused;
    a.screen.refusal = http::status::bad_request;
    a.screen.text = "Bad Request";
  }
  co_return a;
}

// The response to a request that passed the screening: for a browser's preflight a 204 with
// what the origin may send, answered here without running anything; else 200 with the
// action's `answer`. An origin of `alloworigins` may read either.
void AnswerRequest(const Request& request, const Screening& screen, WebResponse answer,
                   Response& response) {
  if (screen.preflight) {
    response.Start(http::status::no_content, request.version());
    response.Set("Access-Control-Allow-Methods",
                 Field(request, http::field::access_control_request_method));
    if (Has(request, "Access-Control-Request-Headers")) {
      response.Set("Access-Control-Allow-Headers",
                   Field(request, beast::string_view("Access-Control-Request-Headers")));
    }
    if (EqualsIgnoreCase(
            Field(request, beast::string_view("Access-Control-Request-Private-Network")), "true")) {
      response.Set("Access-Control-Allow-Private-Network", "true");
    }
    response.Set("Access-Control-Max-Age", "600");
  } else {
    response.Start(http::status::ok, request.version(), answer.content_type);
  }
  if (!screen.allow_origin.empty()) {
    response.Set("Access-Control-Allow-Origin", screen.allow_origin);
    response.Set("Vary", "Origin");
  }
  response.Finish(std::move(answer.body), request.keep_alive(), /*length=*/!screen.preflight,
                  request.method() == http::verb::head);
}

// Writes `response`: in one piece, or the head and a long body together.
IoAwaitable<void> WriteResponse(IoSocket& socket, const Response& response) {
  if (response.LongBodySize() > 0) {
    co_await asio::async_write(socket, response.Buffers(), use_io);
  } else {
    co_await asio::async_write(socket, asio::buffer(response.bytes()), use_io);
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
  const Peer peer = PeerOf(socket);
  try {
    for (;;) {
      parser.reset();
      arena.Reset();
      parser.emplace(std::piecewise_construct, std::make_tuple(),
                     std::make_tuple(ArenaAllocator<char>(arena)));
      conn->LimitTo(kIdleLimit);
      const Admission admission =
          co_await ReadScreened(socket, buffer, *parser, access.callers, peer);
      if (admission.outcome == Admission::kEnd || !active) break;
      if (admission.outcome == Admission::kRefused) {
        refused = true;
        response.Start(admission.screen.refusal, admission.version, kPlain);
        response.Finish(std::string(admission.screen.text), /*keep_alive=*/false);
        conn->LimitTo(kIdleLimit);
        co_await WriteResponse(socket, response);
        break;
      }
      const Request& request = parser->get();
      const bool head_only = request.method() == http::verb::head;
      WebResponse answer;
      if (!admission.screen.preflight) {
        auto route = module.Route({request.target().data(), request.target().size()}, !head_only);
        if (auto* exec = std::get_if<ExecCall>(&route)) {
          conn->NoLimit();  // the wait for the agent has its own limit
          route = co_await module.WebModule1execAction(std::move(*exec));
          if (!active) break;
        }
        answer = std::get<WebResponse>(std::move(route));
      }
      AnswerRequest(request, admission.screen, std::move(answer), response);
      conn->LimitTo(kIdleLimit);
      co_await WriteResponse(socket, response);
      const bool large = response.LongBodySize() >= platform::kLargeBuffer;
      response.DropLongBody();
      // A long answer of the agent has been passed on: its memory goes back.
      if (large) platform::ReleaseFreeMemory();
      if (!request.keep_alive()) break;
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
