// The agent server on Asio: accept, TLS, login, answer lines, frames and keep-alive.
#include "hub/socks_com.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>
#include <mutex>
#include <vector>

#include "common/base64.h"
#include "common/date_time.h"
#include "hub/agent_protocol.h"
#include "hub/caller_policy.h"
#include "platform/asio_ssl.h"
#include "platform/clock.h"
#include "platform/listen.h"
#include "platform/log.h"
#include "platform/main.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace quilmo::hub {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// The longest first line, in bytes before its LF; later lines have no limit.
constexpr size_t kFirstLineLimit = 16384;
constexpr size_t kReadChunk = 65536;

// The pieces of a line as one text of `total` bytes.
awaitable<std::string> JoinPieces(std::vector<std::string> pieces, size_t total) {
  std::string line;
  line.reserve(total);
  for (const auto& piece : pieces) line += piece;
  co_return line;
}

// A line longer than its limit; the connection is closed with `what()` in the log.
class LineTooLong : public std::runtime_error {
 public:
  explicit LineTooLong(const std::string& what) : std::runtime_error(what) {}
};

// The certificate's dates as the log shows them.
std::string AsnTimeText(const ASN1_TIME* time) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  ASN1_TIME_print(bio, time);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(std::max(size, 0L)));
  BIO_free(bio);
  return text;
}

}  // namespace

AgentServerSettings ReadAgentServerSettings(const Kivo2Conf& conf) {
  AgentServerSettings s;
  s.force_ssl = conf.GetConfValue("ssl") == "true";
  s.password = conf.GetConfValue("password");
  s.port = conf.Port("tcpport", kDefaultAgentPort);
  s.bind = SplitList(conf.GetConfValue("tcpbind"));
  s.max_line = conf.Megabytes("maxline", s.max_line >> 20);
  std::string dir = conf.GetConfValue("certdir");
  if (dir.empty()) dir = platform::kCertificateDir;
  if (!dir.ends_with('/') && !dir.ends_with(platform::kPathSeparator)) {
    dir.push_back(platform::kPathSeparator);
  }
  const std::string cert = FindPemFile(dir, "crt");
  if (cert != dir) s.tls = TlsFiles{cert, FindPemFile(dir, "key")};
  if (s.force_ssl && !s.tls) {
    throw platform::ExitError(2,
                              "ssl=true, but no certificate file (*crt.pem) was found in " + dir);
  }
  return s;
}

class AgentConnection;

struct TTCPSOCKServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, AgentServerSettings s)
      : io(io_context), settings(std::move(s)), timer(io_context) {
    FForceSSL = settings.force_ssl;
    password = settings.password;
  }

  void Activate();
  void Deactivate();
  awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor);
  awaitable<void> KeepAliveLoop();
  awaitable<void> Serve(std::shared_ptr<AgentConnection> conn);
  awaitable<void> WriteLoop(std::shared_ptr<AgentConnection> conn);
  // Appends a frame to a connection's outgoing queue; caller holds `lock`.
  void EnqueueLocked(const std::shared_ptr<AgentConnection>& conn, std::string frame);
  // Writes a frame to every logged-in connection, the command of `id` when one is given;
  // caller holds `lock`. True when written.
  bool WriteFrameLocked(const std::string& frame, const std::string& id = {});
  void Remove(const std::shared_ptr<AgentConnection>& conn);
  void Log(const std::string& line) const { platform::LogLine(settings.log_prefix + ": " + line); }

  asio::io_context& io;
  AgentServerSettings settings;
  std::unique_ptr<asio::ssl::context> tls_context;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  asio::steady_timer timer;
  asio::thread_pool joiner{1};  // joins the pieces of long answer lines
  uint16_t bound_port = 0;
  bool active = false;

  // The connection list's lock: guards the list, every connection's queue and payload, the
  // busy marker and the listener.
  mutable std::mutex lock;
  std::vector<std::shared_ptr<AgentConnection>> connections;
  std::string id_InProcess;
  std::string lost_id;  // the command whose connection went away before it was answered
  bool FForceSSL = false;
  std::string password;
  std::function<void(const std::string&)> answer_listener;
};

class AgentConnection {
 public:
  explicit AgentConnection(tcp::socket s) : socket(std::move(s)) {
    ErrorCode ec;
    remote = platform::EndpointText(socket.remote_endpoint(ec));
  }

  awaitable<size_t> ReadSome(asio::mutable_buffer buffer) {
    if (tls) co_return co_await tls->async_read_some(buffer, use_awaitable);
    co_return co_await socket.async_read_some(buffer, use_awaitable);
  }

  awaitable<void> WriteAll(const std::string& bytes) {
    if (tls) {
      co_await asio::async_write(*tls, asio::buffer(bytes), use_awaitable);
    } else {
      co_await asio::async_write(socket, asio::buffer(bytes), use_awaitable);
    }
  }

  // Reads up to the next LF; returns the line without LF and without a CR before it.
  // Throws LineTooLong when `limit` bytes stand before the LF, and on a read error or EOF.
  awaitable<std::string> ReadLine(size_t limit) {
    for (;;) {
      const size_t lf = inbox.find('\n', scanned);
      if (lf != std::string::npos) {
        if (lf > limit) throw LineTooLong("first " + LimitText(limit));
        std::string line = inbox.substr(0, lf);
        inbox.erase(0, lf + 1);
        scanned = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
      }
      scanned = inbox.size();
      if (inbox.size() > limit) throw LineTooLong("first " + LimitText(limit));
      const size_t old = inbox.size();
      inbox.resize(old + kReadChunk);
      size_t n = 0;
      try {
        n = co_await ReadSome(asio::buffer(inbox.data() + old, kReadChunk));
      } catch (...) {
        inbox.resize(old);
        throw;
      }
      inbox.resize(old + n);
    }
  }

  static std::string LimitText(size_t limit) {
    return "line longer than " + (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MB"
                                                         : std::to_string(limit) + " bytes");
  }

  // Reads up to the next LF and returns the payload its Base64 text carries; `raw` gets
  // the line's length as sent. Each piece is decoded as it arrives; the pieces of a long
  // line are joined on `joiner`, so that neither its decoding nor the first touch of its
  // memory holds up the io thread's other clients. Throws LineTooLong when more than
  // `limit` bytes stand before the LF.
  awaitable<std::string> ReadDecodedLine(asio::thread_pool& joiner, size_t limit, size_t& raw) {
    std::vector<std::string> pieces;
    size_t total = 0;
    raw = 0;
    Base64Decoder decoder;
    for (;;) {
      const size_t lf = inbox.find('\n');
      raw += std::min(lf, inbox.size());
      if (raw > limit) {
        inbox.clear();
        throw LineTooLong(LimitText(limit));
      }
      std::string& piece = pieces.emplace_back();
      decoder.Feed(std::string_view(inbox).substr(0, lf), piece);
      if (lf != std::string::npos) {
        inbox.erase(0, lf + 1);
        decoder.Finish(piece);
        total += piece.size();
        break;
      }
      total += piece.size();
      inbox.resize(kReadChunk);
      size_t n = 0;
      try {
        n = co_await ReadSome(asio::buffer(inbox.data(), kReadChunk));
      } catch (...) {
        inbox.clear();
        throw;
      }
      inbox.resize(n);
    }
    if (pieces.size() == 1) co_return std::move(pieces.front());
    co_return co_await asio::co_spawn(joiner, JoinPieces(std::move(pieces), total), use_awaitable);
  }

  void Close() {
    ErrorCode ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  tcp::socket socket;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::string remote;
  std::string inbox;
  size_t scanned = 0;

  // Guarded by the server's lock.
  std::string pending_id;  // the last command sent here
  bool ready = false;      // TLS and login finished: frames may be sent
  bool closed = false;
  bool writing = false;
  std::deque<std::string> outbox;
  std::optional<TPayLoad> payload;
};

void TTCPSOCKServer::Impl::Activate() {
  if (active) return;
  if (settings.tls) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    try {
      ctx->use_certificate_chain_file(settings.tls->cert);
      ctx->use_private_key_file(settings.tls->key, asio::ssl::context::pem);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("TLS cannot be set up with " + settings.tls->cert + " and " +
                               settings.tls->key + ": " + e.what());
    }
    if (const X509* cert = SSL_CTX_get0_certificate(ctx->native_handle())) {
      // An outdated certificate is the operator's to renew; agents may still accept it.
      if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
        Log("warning: the certificate " + settings.tls->cert + " has expired (valid until " +
            AsnTimeText(X509_get0_notAfter(cert)) + ")");
      } else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
        Log("warning: the certificate " + settings.tls->cert + " is not valid yet (valid from " +
            AsnTimeText(X509_get0_notBefore(cert)) + ")");
      }
    }
    tls_context = std::move(ctx);
  }

  acceptors = platform::ListenOn(io, settings.bind, settings.port, "agent");
  bound_port = acceptors.front()->local_endpoint().port();
  active = true;

  const std::string where = platform::DescribeListeners(acceptors);
  const char* tls_state = FForceSSL     ? "TLS on"
                          : tls_context ? "TLS off (ssl is not \"true\")"
                                        : "TLS off";
  Log("listening for device agents on " + where + ", " + tls_state);

  auto self = shared_from_this();
  for (const auto& a : acceptors) asio::co_spawn(io, self->AcceptLoop(a), asio::detached);
  asio::co_spawn(io, self->KeepAliveLoop(), asio::detached);
}

void TTCPSOCKServer::Impl::Deactivate() {
  if (!active) return;
  active = false;
  for (const auto& a : acceptors) {
    ErrorCode ec;
    a->close(ec);
  }
  acceptors.clear();
  timer.cancel();
  std::vector<std::shared_ptr<AgentConnection>> open;
  {
    std::lock_guard guard(lock);
    open.swap(connections);
    for (const auto& c : open) {
      c->closed = true;
      c->outbox.clear();
    }
  }
  for (const auto& c : open) c->Close();
}

awaitable<void> TTCPSOCKServer::Impl::AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor) {
  auto self = shared_from_this();
  for (;;) {
    ErrorCode ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
      // Too many open files, say: a pause, so the loop does not spin until one is freed.
      asio::steady_timer pause(io, platform::kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    std::shared_ptr<AgentConnection> conn;
    {
      std::lock_guard guard(lock);
      if (connections.empty()) {
        conn = std::make_shared<AgentConnection>(std::move(socket));
        connections.push_back(conn);
      }
    }
    if (!conn) {
      // One agent at a time: a further connection is closed at once, without a byte.
      ErrorCode ignored;
      socket.close(ignored);
      continue;
    }
    Log("agent connected from " + conn->remote);
    asio::co_spawn(io, Serve(conn), asio::detached);
  }
}

awaitable<void> TTCPSOCKServer::Impl::Serve(std::shared_ptr<AgentConnection> conn) {
  auto self = shared_from_this();
  // Until its login line has been read, a connection has a deadline: one that never
  // starts the handshake or never sends the line is closed, which ends the reads below.
  asio::steady_timer login_deadline(io, settings.login_limit);
  login_deadline.async_wait([self, conn](const ErrorCode& ec) {
    if (ec) return;
    self->Log("connection from " + conn->remote + " closed: no login within " +
              std::to_string(self->settings.login_limit.count() / 1000) + " s");
    conn->Close();
  });
  try {
    bool force_ssl;
    {
      std::lock_guard guard(lock);
      force_ssl = FForceSSL;
    }
    if (force_ssl) {
      // Settings guarantee a context whenever TLS is forced.
      conn->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(conn->socket, *tls_context);
      co_await conn->tls->async_handshake(asio::ssl::stream_base::server, use_awaitable);
    }

    const std::string login = DecodeAgentLine(co_await conn->ReadLine(kFirstLineLimit));
    login_deadline.cancel();
    const LoginReply reply = DecideLogin(login, password);
    const std::string reply_line = std::string(LoginReplyText(reply)) + "\r\n";
    if (reply == LoginReply::kWrongPassword) {
      co_await conn->WriteAll(reply_line);
      Log("login refused for " + conn->remote + ": wrong password");
      Remove(conn);
      co_return;
    }
    {
      // The reply goes first into the queue, so every frame sent from now on follows it.
      std::lock_guard guard(lock);
      EnqueueLocked(conn, reply_line);
      conn->ready = true;
    }

    for (;;) {
      size_t raw = 0;
      AgentLine line =
          SplitAgentLine(co_await conn->ReadDecodedLine(joiner, settings.max_line, raw));
      std::function<void(const std::string&)> listener;
      std::string replaced;
      {
        std::lock_guard guard(lock);
        if (!conn->payload) conn->payload.emplace();
        conn->payload->id = line.id;
        if (!line.answer.empty()) listener = answer_listener;
        replaced = std::exchange(conn->payload->Response, std::move(line.answer));
      }
      if (listener) listener(line.id);
      if (raw >= platform::kLargeBuffer || replaced.capacity() >= platform::kLargeBuffer) {
        // The pieces of a long line, or the long answer it replaced, go back to the system.
        std::string().swap(replaced);
        platform::ReleaseFreeMemory();
      }
    }
  } catch (const LineTooLong& e) {
    Log("connection from " + conn->remote + " closed: " + e.what());
    conn->inbox = std::string();
    Remove(conn);
    platform::ReleaseFreeMemory();
    co_return;
  } catch (...) {
    // A broken connection, a failed handshake or the server stopping: the connection ends.
  }
  Remove(conn);
}

void TTCPSOCKServer::Impl::Remove(const std::shared_ptr<AgentConnection>& conn) {
  bool was_listed = false;
  std::string lost;  // the command in flight whose answer can no longer come
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard guard(lock);
    conn->closed = true;
    conn->outbox.clear();
    auto it = std::find(connections.begin(), connections.end(), conn);
    if (it != connections.end()) {
      connections.erase(it);
      was_listed = true;
    }
    if (!conn->pending_id.empty() && conn->pending_id == id_InProcess) {
      lost_id = lost = conn->pending_id;
      listener = answer_listener;
    }
  }
  conn->Close();
  if (was_listed) Log("agent " + conn->remote + " gone");
  if (listener) listener(lost);
}

void TTCPSOCKServer::Impl::EnqueueLocked(const std::shared_ptr<AgentConnection>& conn,
                                         std::string frame) {
  conn->outbox.push_back(std::move(frame));
  if (!conn->writing) {
    conn->writing = true;
    asio::co_spawn(io, WriteLoop(conn), asio::detached);
  }
}

awaitable<void> TTCPSOCKServer::Impl::WriteLoop(std::shared_ptr<AgentConnection> conn) {
  auto self = shared_from_this();
  for (;;) {
    std::string frame;
    {
      std::lock_guard guard(lock);
      if (conn->closed || conn->outbox.empty()) {
        conn->writing = false;
        co_return;
      }
      frame = std::move(conn->outbox.front());
      conn->outbox.pop_front();
    }
    try {
      co_await conn->WriteAll(frame);
    } catch (...) {
      // A failed write ends the connection; its reader then removes it.
      std::lock_guard guard(lock);
      conn->outbox.clear();
      conn->writing = false;
      conn->Close();
      co_return;
    }
  }
}

bool TTCPSOCKServer::Impl::WriteFrameLocked(const std::string& frame, const std::string& id) {
  bool written = false;
  for (const auto& conn : connections) {
    if (!conn->ready || conn->closed) continue;
    EnqueueLocked(conn, frame);
    if (!id.empty()) conn->pending_id = id;
    written = true;
  }
  return written;
}

awaitable<void> TTCPSOCKServer::Impl::KeepAliveLoop() {
  auto self = shared_from_this();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += settings.keepalive_interval;
    timer.expires_at(next);
    ErrorCode ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || !active) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (next < now - settings.keepalive_interval) next = now;  // do not catch up after a stall
    std::lock_guard guard(lock);
    if (id_InProcess.empty()) {
      WriteFrameLocked(BuildCommandFrame("", "aktiv", FormatDateTimeGerman(platform::NowLocal())));
    }
  }
}

TTCPSOCKServer::TTCPSOCKServer(asio::io_context& io, AgentServerSettings settings)
    : impl_(std::make_shared<Impl>(io, std::move(settings))) {
  if (impl_->settings.force_ssl && !impl_->settings.tls) {
    throw std::logic_error("TLS cannot be forced without a certificate file");
  }
}

TTCPSOCKServer::~TTCPSOCKServer() { impl_->Deactivate(); }

void TTCPSOCKServer::Activate() { impl_->Activate(); }
void TTCPSOCKServer::Deactivate() { impl_->Deactivate(); }
uint16_t TTCPSOCKServer::Port() const { return impl_->bound_port; }

int TTCPSOCKServer::ConnectionCount() const {
  std::lock_guard guard(impl_->lock);
  return static_cast<int>(impl_->connections.size());
}

std::string TTCPSOCKServer::GetBusy() const {
  std::lock_guard guard(impl_->lock);
  return impl_->id_InProcess;
}

void TTCPSOCKServer::ClearBusy() {
  std::lock_guard guard(impl_->lock);
  impl_->id_InProcess.clear();
}

void TTCPSOCKServer::ClearBusy(const std::string& id) {
  std::lock_guard guard(impl_->lock);
  if (impl_->id_InProcess == id) impl_->id_InProcess.clear();
}

std::string TTCPSOCKServer::GetResponse(const std::string& id) const {
  std::lock_guard guard(impl_->lock);
  std::string result;
  for (const auto& conn : impl_->connections) {
    if (conn->payload && conn->payload->id == id) result = conn->payload->Response;
  }
  return result;
}

std::string TTCPSOCKServer::TakeResponse(const std::string& id) {
  std::lock_guard guard(impl_->lock);
  std::string result;
  for (const auto& conn : impl_->connections) {
    if (conn->payload && conn->payload->id == id) {
      result = std::exchange(conn->payload->Response, std::string());
    }
  }
  return result;
}

void TTCPSOCKServer::SetResponse(const std::string& id, const std::string& s) {
  std::lock_guard guard(impl_->lock);
  for (const auto& conn : impl_->connections) {
    // A fresh string, so that the buffer of a large collected answer is given back.
    if (conn->payload && conn->payload->id == id) std::string(s).swap(conn->payload->Response);
  }
}

void TTCPSOCKServer::WriteToClient(const std::string& id, const std::string& text,
                                   const std::string& params) {
  const std::string frame = BuildCommandFrame(id, text, params);
  std::lock_guard guard(impl_->lock);
  if (impl_->WriteFrameLocked(frame, id)) impl_->id_InProcess = id;
}

bool TTCPSOCKServer::WriteToClientIfIdle(const std::string& id, const std::string& text,
                                         const std::string& params) {
  const std::string frame = BuildCommandFrame(id, text, params);
  std::lock_guard guard(impl_->lock);
  if (!impl_->id_InProcess.empty()) return false;
  if (impl_->WriteFrameLocked(frame, id)) impl_->id_InProcess = id;
  return true;
}

bool TTCPSOCKServer::AgentLost(const std::string& id) const {
  std::lock_guard guard(impl_->lock);
  return !id.empty() && impl_->lost_id == id;
}

bool TTCPSOCKServer::ForceSSL() const {
  std::lock_guard guard(impl_->lock);
  return impl_->FForceSSL;
}

void TTCPSOCKServer::SetForceSSL(bool value) {
  if (value && !impl_->settings.tls) {
    throw std::logic_error("TLS cannot be forced without a certificate file");
  }
  std::lock_guard guard(impl_->lock);
  impl_->FForceSSL = value;
}

void TTCPSOCKServer::SetAnswerListener(std::function<void(const std::string& id)> listener) {
  std::lock_guard guard(impl_->lock);
  impl_->answer_listener = std::move(listener);
}

}  // namespace quilmo::hub
