// The command API's HTTP server on Boost.Beast, one coroutine per connection.
#include "hub/http/http_server.h"

#include <algorithm>
#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <optional>
#include <variant>

#include "common/text_codec.h"
#include "hub/edge/connection_quota.h"
#include "hub/edge/listener_set.h"
#include "hub/edge/refusal_log.h"
#include "hub/http/http_connection.h"
#include "hub/http/http_head.h"
#include "hub/rules/http_query.h"
#include "hub/rules/request_screening.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace quilmo::hub {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// How long a request's body and an answer may take to pass.
constexpr auto kTransferLimit = std::chrono::seconds(120);
constexpr size_t kBodyLimit = 1 << 20;  // request bodies are never read, only skipped
constexpr auto kLingerLimit = std::chrono::seconds(2);

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, TTCPSOCKServer& agents, uint16_t p, TWebModule1::Timing t,
       HttpAccess a, HubClock& c)
      : io(io_context),
        port(p),
        access(std::move(a)),
        module(agents, t),
        clock(c),
        sweep(io_context.get_executor(), c) {}

  // Takes a new connection, when need be in place of an idle one (HttpLimits).
  void Admit(IoSocket socket);
  // The idle connection that goes for a new one from `address`: nothing when there is room
  // (first: false), or when none can go (second: null).
  std::pair<bool, std::shared_ptr<HttpConnection>> RoomFor(const asio::ip::address& address);
  // A connection's life: its turns, one request each, then its end.
  IoAwaitable<void> Session(std::shared_ptr<HttpConnection> conn);
  struct Turns;
  // One request's turn, as in Beast's servers: the deadline, the read (and screening), the
  // handling, the write; whether the connection is kept alive for another.
  IoAwaitable<bool> Turn(HttpConnection& conn, Turns& turns, const Peer& peer, bool first);
  // Closes the connections whose time is up, every kSweepPeriod while active.
  void Sweep();
  // Logs a refused caller that a setting could let in (a page's origin, a program's address
  // or token), each at most once per log interval, with the count of those in between.
  void LogRefusal(const Screening& screen, const asio::ip::address& from);

  asio::io_context& io;
  uint16_t port;
  HttpAccess access;
  TWebModule1 module;
  ListenerSet listeners;
  std::vector<std::shared_ptr<HttpConnection>> connections;  // until their session ends
  HubClock& clock;
  HubTimer sweep;
  uint64_t idle_orders = 0;
  bool active = false;
  // What the log has told of each refused caller ("origin ", "address " or "token " and its
  // text) and what it has not yet; a few hundred are remembered.
  RefusalLog refusals{access.limits.log_interval, 256};
  ConnectionQuota<asio::ip::address> quota{{access.limits.per_address, access.limits.total,
                                            /*loopback_total_only=*/true,
                                            /*fullest_address_gives=*/true}};
  // What RoomFor tells the quota, kept for the next admission's memory.
  std::vector<ConnectionQuota<asio::ip::address>::Held> held;
  std::vector<HttpConnection*> held_connections;
};

void HttpServer::Impl::Admit(IoSocket socket) {
  ErrorCode ec;
  const asio::ip::address address = socket.remote_endpoint(ec).address();
  if (ec) return;  // the client has gone already
  auto conn = std::make_shared<HttpConnection>(std::move(socket), clock, address);
  const auto [full, evicted] = RoomFor(address);
  if (full && !evicted) {
    conn->Close();
    return;
  }
  if (evicted) evicted->Close();
  conn->WaitIdle(++idle_orders, access.limits.head_limit);
  connections.push_back(conn);
  asio::co_spawn(io, Session(std::move(conn)), asio::detached);
}

std::pair<bool, std::shared_ptr<HttpConnection>> HttpServer::Impl::RoomFor(
    const asio::ip::address& address) {
  // An address at its cap gives up a connection that has sat idle for a while. While it
  // opens connection after connection (a flood), the new ones are closed at once instead:
  // that costs the io thread the least, so the other clients' connections are accepted
  // without delay. At the total cap the address with the most gives up the one that has
  // waited longest for a whole request, idle or sending it slowly, never one being answered.
  const HubTime now = clock.Now();
  held.clear();
  held_connections.clear();
  for (const auto& c : connections) {
    if (c->closed) continue;
    held.push_back({c->address, c->SettledIdle(now), !c->answering, c->idle_order});
    held_connections.push_back(c.get());
  }
  const auto room = quota.RoomFor(held, address, address.is_loopback());
  std::shared_ptr<HttpConnection> goes;
  if (room.goes) goes = held_connections[*room.goes]->shared_from_this();
  return {room.full, std::move(goes)};
}

void HttpServer::Impl::LogRefusal(const Screening& screen, const asio::ip::address& from) {
  constexpr size_t kLongestOrigin = 200;  // a page chooses its origin's text
  const std::string address = from.to_string();
  const std::string origin = screen.refused_origin.substr(0, kLongestOrigin);
  std::string key;
  switch (screen.refused_caller) {
    case RefusedCaller::kNone:
      return;
    case RefusedCaller::kOrigin:
      key = "origin " + origin;
      break;
    case RefusedCaller::kAddress:
    case RefusedCaller::kToken:
      key = (screen.refused_caller == RefusedCaller::kToken ? "token " : "address ") + address;
      break;
  }
  const auto told = refusals.Note(key, "", clock.Now());
  if (!told) return;
  const int refused = told->reasons.at("");
  const std::string count =
      refused > 1 ? " (" + std::to_string(refused) + " solche Aufrufe seit der letzten Meldung)"
                  : "";
  switch (screen.refused_caller) {
    case RefusedCaller::kOrigin:
      platform::LogLine("Kivo2Service: Aufruf aus der Webseite " + origin + " von " + address +
                        " abgewiesen" + count +
                        "; soll diese Seite den Dienst aufrufen, tragen Sie ihren Ursprung in "
                        "alloworigins in Kivo2.conf ein.");
      break;
    case RefusedCaller::kAddress:
      platform::LogLine("Kivo2Service: Aufruf von " + address + " abgewiesen" + count +
                        "; den Dienst rufen nur die Webanwendung auf diesem Computer (unter "
                        "localhost) und die Programme der Computer aus allowedclients auf.");
      break;
    default:
      platform::LogLine("Kivo2Service: Aufruf von " + address +
                        " ohne gültigen clienttoken abgewiesen" + count +
                        "; die Programme der Computer aus allowedclients müssen "
                        "\"Authorization: Bearer\" und den clienttoken aus Kivo2.conf senden.");
  }
}

void HttpServer::Impl::Sweep() {
  sweep.ExpiresAfter(kSweepPeriod);
  sweep.AsyncWait([weak = weak_from_this()](const ErrorCode& ec) {
    const auto self = weak.lock();
    if (ec || !self || !self->active) return;
    const HubTime now = self->clock.Now();
    for (const auto& conn : self->connections) {
      if (!conn->closed && conn->deadline.Passed(now)) conn->Close();
    }
    self->Sweep();
  });
}

namespace {

// The most bytes of one element of a request that wait for its end: the header block (the
// parser's own limit), a chunk-size line with its extensions, the trailer fields.
constexpr size_t kElementLimit = 8192;

// Reads into `buffer` and feeds `parser` until the request's header is complete, or with
// `whole` the whole request. The errors are those of Beast's reads: end_of_stream when the
// connection ends before a byte of a request, the parser's own, the socket's; and the
// parser's header_limit for an element longer than kElementLimit or a folded field.
IoAwaitable<ErrorCode> ReadRequest(HttpConnection& conn, beast::flat_buffer& buffer,
                                   RequestParser& parser, bool whole) {
  IoSocket& socket = conn.socket;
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
    if (n > 0) conn.Received();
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
IoAwaitable<Admission> ReadScreened(HttpConnection& conn, beast::flat_buffer& buffer,
                                    RequestParser& parser, const CallerPolicy& callers,
                                    const Peer& peer, HubDuration body_limit) {
  parser.body_limit(kBodyLimit);
  Admission a;
  ErrorCode ec = co_await ReadRequest(conn, buffer, parser, /*whole=*/false);
  if (!ec) {
    const RequestHead& head = parser.get();
    a.screen = ScreenRequest(head, callers, peer);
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
        co_await asio::async_write(conn.socket, asio::buffer(kContinue), use_io);
      }
      conn.LimitTo(body_limit);
      ec = co_await ReadRequest(conn, buffer, parser, /*whole=*/true);
    }
  }
  if (!ec) {
    a.outcome = Admission::kServe;
  } else if (auto refusal = ParseFaultRefusal(ec)) {
    a.outcome = Admission::kRefused;
    a.screen = std::move(*refusal);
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

// Reads and drops what the client of a refused request still sends (its body), for a moment:
// a socket closed with unread bytes resets the connection, and the client could lose the
// answer. The connection waits as the `order`-th idle one, the first to go when room is
// needed.
IoAwaitable<void> DrainRefused(HttpConnection& conn, uint64_t order) {
  conn.WaitIdle(order, kLingerLimit);
  std::array<char, 4096> scratch;
  for (size_t drained = 0; drained <= kBodyLimit;) {
    ErrorCode ec;
    drained += co_await conn.socket.async_read_some(asio::buffer(scratch),
                                                    asio::redirect_error(use_io, ec));
    if (ec) break;
  }
}

}  // namespace

// What a connection keeps from one request to the next: the bytes read ahead, the memory of
// its request's header, the parser and the response.
struct HttpServer::Impl::Turns {
  beast::flat_buffer buffer;
  HeadArena arena;
  std::optional<RequestParser> parser;
  Response response;
  bool refused = false;  // the connection ends on a refusal, perhaps with bytes unread
};

IoAwaitable<void> HttpServer::Impl::Session(std::shared_ptr<HttpConnection> conn) {
  auto self = shared_from_this();
  IoSocket& socket = conn->socket;
  Turns turns;
  const Peer peer = PeerOf(socket);
  try {
    for (bool first = true; co_await Turn(*conn, turns, peer, first); first = false) {
    }
  } catch (...) {
    // The client went away or the server stops: the connection ends.
  }
  ErrorCode ignored;
  socket.shutdown(IoSocket::shutdown_send, ignored);
  if (turns.refused && active) co_await DrainRefused(*conn, ++idle_orders);
  socket.close(ignored);
  std::erase(connections, conn);
}

IoAwaitable<bool> HttpServer::Impl::Turn(HttpConnection& conn, Turns& turns, const Peer& peer,
                                         bool first) {
  const HttpLimits& limits = access.limits;
  turns.parser.reset();
  turns.arena.Reset();
  turns.parser.emplace(std::piecewise_construct, std::make_tuple(),
                       std::make_tuple(ArenaAllocator<char>(turns.arena)));
  // The deadline. The first request's header has its limit from the connection's start
  // (set when it was admitted); a later one waits idle up to the keep-alive limit, unless it
  // is here already (pipelined).
  if (!first && turns.buffer.size() == 0) {
    conn.WaitIdle(++idle_orders, limits.keep_alive, limits.head_limit);
  } else if (!first) {
    conn.LimitTo(limits.head_limit);
  }
  // The read, with the screening of its header.
  const Admission admission = co_await ReadScreened(conn, turns.buffer, *turns.parser,
                                                    access.callers, peer, limits.body_limit);
  if (admission.outcome == Admission::kEnd || !active) co_return false;
  conn.answering = true;
  Response& response = turns.response;
  if (admission.outcome == Admission::kRefused) {
    turns.refused = true;
    LogRefusal(admission.screen, peer.address);
    response.Start(admission.screen.refusal, admission.version, kPlainContentType);
    response.Finish(admission.screen.text, /*keep_alive=*/false);
    conn.LimitTo(kTransferLimit);
    co_await WriteResponse(conn.socket, response);
    co_return false;
  }
  // The handling.
  const Request& request = turns.parser->get();
  const bool head_only = request.method() == http::verb::head;
  WebResponse answer;
  if (!admission.screen.preflight) {
    auto route = module.Route({request.target().data(), request.target().size()}, !head_only);
    if (auto* exec = std::get_if<ExecCall>(&route)) {
      conn.NoLimit();  // the wait for the agent has its own limit
      route = co_await module.WebModule1execAction(std::move(*exec));
      if (!active) co_return false;
    }
    answer = std::get<WebResponse>(std::move(route));
  }
  AnswerRequest(request, admission.screen, std::move(answer), response);
  // The write.
  conn.LimitTo(kTransferLimit);
  co_await WriteResponse(conn.socket, response);
  const bool large = response.LongBodySize() >= platform::kLargeBuffer;
  response.DropLongBody();
  // A long answer of the agent has been passed on: its memory goes back.
  if (large) platform::ReleaseFreeMemory();
  // Keep-alive.
  co_return request.keep_alive();
}

HttpServer::HttpServer(asio::io_context& io, TTCPSOCKServer& agent_server, uint16_t port,
                       TWebModule1::Timing timing, HttpAccess access, HubClock& clock)
    : impl_(std::make_shared<Impl>(io, agent_server, port, timing, std::move(access), clock)) {}

HttpServer::~HttpServer() { Deactivate(); }

void HttpServer::Activate() {
  if (impl_->active) return;
  impl_->listeners.Open(impl_->io, impl_->access.bind, impl_->port, "HTTP-");
  impl_->active = true;
  platform::LogLine("Kivo2Service: HTTP-Befehlsschnittstelle wartet auf Aufrufe an " +
                    impl_->listeners.Describe());
  impl_->listeners.Accept([impl = impl_](IoSocket socket) { impl->Admit(std::move(socket)); });
  impl_->Sweep();
}

void HttpServer::Deactivate() {
  if (!impl_->active) return;
  impl_->active = false;
  impl_->listeners.Close();
  impl_->sweep.Cancel();
  impl_->module.StopAll();
  for (const auto& conn : std::exchange(impl_->connections, {})) conn->Close();
}

uint16_t HttpServer::Port() const { return impl_->listeners.port(); }

}  // namespace quilmo::hub
