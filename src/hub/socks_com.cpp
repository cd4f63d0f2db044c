// The agent server on Asio: accept, the one-agent rule, TLS set-up, the login exchange,
// answer lines, command frames and keep-alive.
#include "hub/socks_com.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "common/date_time.h"
#include "hub/agent_connection.h"
#include "hub/agent_protocol.h"
#include "platform/asio_ssl.h"
#include "platform/clock.h"
#include "platform/listen.h"
#include "platform/log.h"
#include "platform/memory.h"

namespace quilmo::hub {
namespace {

using asio::ip::tcp;

// The longest first line, in bytes before its LF; later lines are bounded by `maxline`.
constexpr size_t kFirstLineLimit = 16384;

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Failed logins of an address are forgotten after this long without one.
constexpr auto kFailureMemory = std::chrono::minutes(10);
// The most addresses whose failures are remembered.
constexpr size_t kMostRemembered = 4096;

using Clock = std::chrono::steady_clock;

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

// The TLS server context of `tls`, TLS 1.2 and later. An outdated certificate is the
// operator's to renew, and agents may still accept it: it is logged through `log`.
std::unique_ptr<asio::ssl::context> MakeTlsContext(
    const TlsFiles& tls, const std::function<void(const std::string&)>& log) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and authenticated encryption; TLS 1.3's suites are all
  // of that kind.
  SSL_CTX_set_cipher_list(ctx->native_handle(), kTls12Ciphers);
  try {
    ctx->use_certificate_chain_file(tls.cert);
    ctx->use_private_key_file(tls.key, asio::ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("TLS cannot be set up with " + tls.cert + " and " + tls.key + ": " +
                             e.what());
  }
  if (const X509* cert = SSL_CTX_get0_certificate(ctx->native_handle())) {
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
      log("warning: the certificate " + tls.cert + " has expired (valid until " +
          AsnTimeText(X509_get0_notAfter(cert)) + ")");
    } else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
      log("warning: the certificate " + tls.cert + " is not valid yet (valid from " +
          AsnTimeText(X509_get0_notBefore(cert)) + ")");
    }
  }
  return ctx;
}

}  // namespace

// A connection and what the server keeps about it under its lock.
struct AgentSlot {
  std::shared_ptr<AgentConnection> conn;
  bool ready = false;  // logged in: the agent; frames may be sent
  std::optional<TPayLoad> payload;
};

// What the server remembers of an address that failed to log in or was refused: when its
// next login may be decided, and what the log has not told yet.
struct Knock {
  int failures = 0;
  Clock::time_point last_failure;
  Clock::time_point next_verdict;  // no login of the address is decided before
  Clock::time_point logged;        // the last log line about the address
  bool ever_logged = false;
  std::map<std::string, int> untold;  // refusals since that line, by reason
};

struct TTCPSOCKServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, AgentServerSettings s)
      : io(io_context), settings(std::move(s)), timer(io_context) {
    FForceSSL = settings.force_ssl;
  }

  void Activate();
  void Deactivate();
  // Takes a connection unless its address, or all addresses together, already have as many
  // connections that have not logged in as they may.
  void Admit(IoSocket socket);
  IoAwaitable<void> Serve(std::shared_ptr<AgentConnection> conn);
  // Takes one answer line of `conn`: it completes the command in flight when it answers
  // it, else it becomes the connection's latest line.
  void TakeLine(const std::shared_ptr<AgentConnection>& conn, AgentLine line);
  IoAwaitable<void> KeepAliveLoop();
  // Sends a frame to every logged-in connection; caller holds `lock`. True when sent.
  bool SendFrameLocked(const std::string& frame, const std::shared_ptr<PendingCall>& call = {});
  void Remove(const std::shared_ptr<AgentConnection>& conn);
  AgentSlot* FindLocked(const std::shared_ptr<AgentConnection>& conn);
  void Log(const std::string& line) const { platform::LogLine(settings.log_prefix + ": " + line); }
  // Logs a refusal of `address` for `reason`, at most once per log interval and address:
  // refusals in between are counted and told with the next line. Caller holds `lock`.
  void LogRefusalLocked(const std::string& address, const std::string& reason);
  // A failed login of `address`: its next verdict waits longer. Caller holds `lock`.
  void FailedLoginLocked(const std::string& address);
  // Forgets the addresses whose failures and refusals are old, and the first ones while
  // there are too many, so that a new address has room. Caller holds `lock`.
  void ForgetOldKnocksLocked();

  asio::io_context& io;
  const AgentServerSettings settings;
  std::unique_ptr<asio::ssl::context> tls_context;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  IoTimer timer;
  asio::thread_pool joiner{1};  // joins the pieces of long answer lines
  uint16_t bound_port = 0;
  bool active = false;

  // The connection list's lock: guards the list and what it holds of each connection (its
  // readiness, its latest line, the command it was sent), the busy marker and FForceSSL.
  mutable std::mutex lock;
  std::vector<AgentSlot> connections;
  std::map<std::string, Knock> knocks;  // by address
  std::string id_InProcess;
  bool FForceSSL = false;
};

void TTCPSOCKServer::Impl::Activate() {
  if (active) return;
  if (settings.tls) {
    tls_context = MakeTlsContext(*settings.tls, [this](const std::string& l) { Log(l); });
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
  for (const auto& a : acceptors) {
    platform::StartAcceptLoop(a, [self](IoSocket s) { self->Admit(std::move(s)); });
  }
  asio::co_spawn(io, KeepAliveLoop(), asio::detached);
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
  std::vector<AgentSlot> open;
  {
    std::lock_guard guard(lock);
    open.swap(connections);
  }
  for (const auto& slot : open) slot.conn->Close();
}

void TTCPSOCKServer::Impl::Admit(IoSocket socket) {
  auto conn = std::make_shared<AgentConnection>(std::move(socket));
  std::shared_ptr<AgentConnection> evicted;
  {
    std::lock_guard guard(lock);
    ForgetOldKnocksLocked();
    // The oldest connection without login makes room when the address, or all addresses
    // together, have as many as they may: a client that holds connections open without a
    // word cannot keep a newer one, such as the real agent's, out.
    const AgentSlot* oldest_pending = nullptr;
    const AgentSlot* oldest_of_address = nullptr;
    size_t pending = 0;
    size_t from_address = 0;
    for (const auto& slot : connections) {
      if (slot.ready) continue;
      ++pending;
      if (oldest_pending == nullptr) oldest_pending = &slot;
      if (slot.conn->address() != conn->address()) continue;
      ++from_address;
      if (oldest_of_address == nullptr) oldest_of_address = &slot;
    }
    if (from_address >= settings.pending_per_address) {
      evicted = oldest_of_address->conn;
    } else if (pending >= settings.pending_total) {
      evicted = oldest_pending->conn;
    }
    if (evicted) LogRefusalLocked(evicted->address(), "too many connections without login");
    connections.push_back(AgentSlot{.conn = conn, .ready = false, .payload = {}});
  }
  if (evicted) Remove(evicted);
  asio::co_spawn(io, Serve(conn), asio::detached);
}

void TTCPSOCKServer::Impl::LogRefusalLocked(const std::string& address, const std::string& reason) {
  Knock& knock = knocks[address];
  ++knock.untold[reason];
  const auto now = Clock::now();
  if (knock.ever_logged && now - knock.logged < settings.log_interval) return;
  std::string line = "refused " + address + ":";
  const char* separator = " ";
  for (const auto& [what, count] : knock.untold) {
    line += separator + what;
    if (count > 1) line += " (" + std::to_string(count) + " times)";
    separator = ", ";
  }
  if (knock.ever_logged) {
    line += " since " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(now - knock.logged).count()) +
            " s";
  }
  Log(line);
  knock.untold.clear();
  knock.logged = now;
  knock.ever_logged = true;
}

void TTCPSOCKServer::Impl::FailedLoginLocked(const std::string& address) {
  Knock& knock = knocks[address];
  const auto now = Clock::now();
  if (now - knock.last_failure > kFailureMemory) knock.failures = 0;
  auto delay = settings.login_delay_first;
  for (int i = 0; i < knock.failures && delay < settings.login_delay_most; ++i) delay *= 2;
  delay = std::min(delay, settings.login_delay_most);
  ++knock.failures;
  knock.last_failure = now;
  knock.next_verdict = now + delay;
  LogRefusalLocked(address, "wrong password");
}

void TTCPSOCKServer::Impl::ForgetOldKnocksLocked() {
  const auto now = Clock::now();
  std::erase_if(knocks, [&](const auto& entry) {
    const Knock& k = entry.second;
    return now - k.last_failure > kFailureMemory && now - k.logged > settings.log_interval &&
           k.untold.empty();
  });
  while (knocks.size() >= kMostRemembered) knocks.erase(knocks.begin());
}

IoAwaitable<void> TTCPSOCKServer::Impl::Serve(std::shared_ptr<AgentConnection> conn) {
  auto self = shared_from_this();
  // Until its login line has been read, a connection has a deadline: one that never
  // starts the handshake or never sends the line is closed, which ends the reads below.
  conn->StartLoginDeadline(settings.login_limit, [self, conn] {
    std::lock_guard guard(self->lock);
    self->LogRefusalLocked(
        conn->address(),
        "no login within " + std::to_string(self->settings.login_limit.count() / 1000) + " s");
  });
  try {
    bool force_ssl;
    {
      std::lock_guard guard(lock);
      force_ssl = FForceSSL;
    }
    // Settings guarantee a context whenever TLS is forced.
    if (force_ssl) co_await conn->Handshake(*tls_context);

    const std::string login = DecodeAgentLine(co_await conn->ReadLine(kFirstLineLimit));
    conn->StopLoginDeadline();
    // An address that failed to log in waits before its next verdict, so that a password
    // cannot be guessed quickly; the wait holds one of the address's own connections only.
    for (;;) {
      Clock::time_point next;
      {
        std::lock_guard guard(lock);
        const auto it = knocks.find(conn->address());
        next = it == knocks.end() ? Clock::time_point() : it->second.next_verdict;
      }
      if (next <= Clock::now()) break;
      co_await conn->PauseUntil(next);
    }
    const LoginReply reply = DecideLogin(login, settings.password);
    const std::string reply_line = std::string(LoginReplyText(reply)) + "\r\n";
    if (reply == LoginReply::kWrongPassword) {
      {
        std::lock_guard guard(lock);
        FailedLoginLocked(conn->address());
      }
      co_await conn->WriteNow(reply_line);
      Remove(conn);
      co_return;
    }
    std::string agent;  // the agent that is logged in already
    {
      // The reply goes first into the queue, so every frame sent from now on follows it.
      std::lock_guard guard(lock);
      for (const auto& slot : connections) {
        if (slot.ready) agent = slot.conn->remote();
      }
      if (agent.empty()) {
        conn->Send(reply_line);
        if (AgentSlot* slot = FindLocked(conn)) slot->ready = true;
        if (auto it = knocks.find(conn->address()); it != knocks.end()) {
          it->second.failures = 0;
        }
      }
    }
    if (!agent.empty()) {
      // One agent at a time: the one logged in stays, undisturbed.
      {
        std::lock_guard guard(lock);
        LogRefusalLocked(conn->address(),
                         "second agent while the agent from " + agent + " is logged in");
      }
      Remove(conn);
      co_return;
    }
    Log("agent connected from " + conn->remote());

    for (;;) {
      size_t raw = 0;
      TakeLine(conn,
               SplitAgentLine(co_await conn->ReadDecodedLine(joiner, settings.max_line, raw)));
      if (raw >= platform::kLargeBuffer) platform::ReleaseFreeMemory();
    }
  } catch (const LineTooLong& e) {
    Log("connection from " + conn->remote() + " closed: " + e.what());
    conn->DropInput();
    Remove(conn);
    platform::ReleaseFreeMemory();
    co_return;
  } catch (...) {
    // A broken connection, a failed handshake or the server stopping: the connection ends.
  }
  Remove(conn);
}

void TTCPSOCKServer::Impl::TakeLine(const std::shared_ptr<AgentConnection>& conn, AgentLine line) {
  std::shared_ptr<PendingCall> answered;
  std::string replaced;
  {
    std::lock_guard guard(lock);
    AgentSlot* slot = FindLocked(conn);
    if (slot == nullptr) return;
    if (!slot->payload) slot->payload.emplace();
    slot->payload->id = line.id;
    if (conn->call && conn->call->id() == line.id && !line.answer.empty()) {
      answered = conn->call;
      replaced = std::exchange(slot->payload->Response, std::string());
    } else {
      replaced = std::exchange(slot->payload->Response, std::move(line.answer));
    }
  }
  if (answered) answered->Complete(std::move(line.answer));
  if (replaced.capacity() >= platform::kLargeBuffer) {
    // A long answer that nobody collected goes back to the system.
    std::string().swap(replaced);
    platform::ReleaseFreeMemory();
  }
}

AgentSlot* TTCPSOCKServer::Impl::FindLocked(const std::shared_ptr<AgentConnection>& conn) {
  auto it = std::find_if(connections.begin(), connections.end(),
                         [&](const AgentSlot& s) { return s.conn == conn; });
  return it == connections.end() ? nullptr : &*it;
}

void TTCPSOCKServer::Impl::Remove(const std::shared_ptr<AgentConnection>& conn) {
  bool was_agent = false;
  std::shared_ptr<PendingCall> lost;  // the command in flight whose answer can no longer come
  {
    std::lock_guard guard(lock);
    std::erase_if(connections, [&](const AgentSlot& s) {
      if (s.conn != conn) return false;
      was_agent = s.ready;
      return true;
    });
    lost = std::exchange(conn->call, nullptr);
  }
  conn->Close();
  if (was_agent) Log("agent " + conn->remote() + " gone");
  if (lost) lost->MarkAgentLost();
}

bool TTCPSOCKServer::Impl::SendFrameLocked(const std::string& frame,
                                           const std::shared_ptr<PendingCall>& call) {
  bool sent = false;
  for (auto& slot : connections) {
    if (!slot.ready || !slot.conn->Send(frame)) continue;
    if (call) slot.conn->call = call;
    sent = true;
  }
  return sent;
}

IoAwaitable<void> TTCPSOCKServer::Impl::KeepAliveLoop() {
  auto self = shared_from_this();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += settings.keepalive_interval;
    timer.expires_at(next);
    ErrorCode ec;
    co_await timer.async_wait(asio::redirect_error(use_io, ec));
    if (ec || !active) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (next < now - settings.keepalive_interval) next = now;  // do not catch up after a stall
    std::lock_guard guard(lock);
    if (id_InProcess.empty()) {
      SendFrameLocked(BuildCommandFrame("", "aktiv", FormatDateTimeGerman(platform::NowLocal())));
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
  return static_cast<int>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                        [](const AgentSlot& s) { return s.ready; }));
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
  for (auto& slot : impl_->connections) {
    if (slot.conn->call && slot.conn->call->id() == id) slot.conn->call.reset();
  }
}

std::string TTCPSOCKServer::GetResponse(const std::string& id) const {
  std::lock_guard guard(impl_->lock);
  std::string result;
  for (const auto& slot : impl_->connections) {
    if (slot.payload && slot.payload->id == id) result = slot.payload->Response;
  }
  return result;
}

void TTCPSOCKServer::SetResponse(const std::string& id, const std::string& s) {
  std::lock_guard guard(impl_->lock);
  for (auto& slot : impl_->connections) {
    // A fresh string, so that the buffer of a large collected answer is given back.
    if (slot.payload && slot.payload->id == id) std::string(s).swap(slot.payload->Response);
  }
}

void TTCPSOCKServer::WriteToClient(const std::string& id, const std::string& text,
                                   const std::string& params) {
  const std::string frame = BuildCommandFrame(id, text, params);
  std::lock_guard guard(impl_->lock);
  if (impl_->SendFrameLocked(frame)) impl_->id_InProcess = id;
}

std::shared_ptr<PendingCall> TTCPSOCKServer::WriteToClientIfIdle(const std::string& id,
                                                                 const std::string& text,
                                                                 const std::string& params) {
  const std::string frame = BuildCommandFrame(id, text, params);
  auto call = std::make_shared<PendingCall>(impl_->io, id);
  {
    std::lock_guard guard(impl_->lock);
    if (!impl_->id_InProcess.empty()) return nullptr;
    if (impl_->SendFrameLocked(frame, call)) {
      impl_->id_InProcess = id;
      return call;
    }
  }
  // No agent is logged in: no answer can come, and the call ends at once.
  call->MarkAgentLost();
  return call;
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

}  // namespace quilmo::hub
