// The agent server on Asio: accept, the one agent slot, TLS set-up, the login exchange,
// answer lines, command frames and keep-alive.
#include "hub/agents/socks_com.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/date_time.h"
#include "hub/agents/agent_connection.h"
#include "hub/agents/login_throttle.h"
#include "hub/agents/tls_hello.h"
#include "hub/edge/connection_quota.h"
#include "hub/edge/listener_set.h"
#include "hub/edge/refusal_log.h"
#include "hub/rules/agent_protocol.h"
#include "platform/asio_ssl.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/system_error.h"

namespace quilmo::hub {
namespace {

using asio::ip::tcp;

// Why a handshake failed, in words for the operator: what the other side did, as OpenSSL's
// reason tells it; the system's own text for a system error.
std::string HandshakeFailureText(const ErrorCode& code) {
  if (code.category() != asio::error::get_ssl_category()) return platform::ErrorCodeText(code);
  switch (ERR_GET_REASON(static_cast<unsigned long>(code.value()))) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD:
      return "die Gegenseite spricht kein TLS";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return "die Gegenseite spricht nur TLS-Versionen vor 1.2";
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
      return "die Gegenseite bietet kein Verschlüsselungsverfahren an, das der Dienst annimmt";
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
      return "die Gegenseite lehnt das Zertifikat des Dienstes ab";
    default:
      return "Fehler der TLS-Aushandlung, OpenSSL-Code " +
             std::to_string(ERR_GET_REASON(static_cast<unsigned long>(code.value())));
  }
}

// The longest first line, in bytes before its LF; later lines are bounded by `maxline`.
constexpr size_t kFirstLineLimit = 16384;
// A TLS client at the agent port without TLS, as the log tells it.
constexpr std::string_view kTlsAtPlainPort =
    "TLS-Anfrage an den Port ohne TLS: Setzen Sie ssl=true in Kivo2.conf, oder stellen Sie den "
    "Agenten auf Klartext um";

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The most addresses whose refusals are counted for the log.
constexpr size_t kMostRefused = 4096;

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
  // The hub's order of suites decides, not the agent's.
  SSL_CTX_set_options(ctx->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set1_groups_list(ctx->native_handle(), kTlsGroups);
  NoteClientHellos(ctx->native_handle());
  try {
    ctx->use_certificate_chain_file(tls.cert);
    ctx->use_private_key_file(tls.key, asio::ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("TLS lässt sich mit " + tls.cert + " und " + tls.key +
                             " nicht einrichten: " + e.what());
  }
  if (const X509* cert = SSL_CTX_get0_certificate(ctx->native_handle())) {
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
      log("Warnung: Das Zertifikat " + tls.cert + " ist abgelaufen (gültig bis " +
          AsnTimeText(X509_get0_notAfter(cert)) + ")");
    } else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
      log("Warnung: Das Zertifikat " + tls.cert + " ist noch nicht gültig (gültig ab " +
          AsnTimeText(X509_get0_notBefore(cert)) + ")");
    }
  }
  return ctx;
}

struct TTCPSOCKServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io_context, AgentServerSettings s, HubClock& c)
      : io(io_context),
        settings(std::move(s)),
        clock(c),
        timer(io_context.get_executor(), c),
        throttle(settings.login_delay_first, settings.login_delay_most),
        refusals(settings.log_interval, kMostRefused),
        quota({settings.pending_per_address, settings.pending_total}) {}

  void Activate(bool announce);
  // Logs where it listens, and that no password is set.
  void Announce();
  void Deactivate();
  bool Busy() const { return in_flight && !in_flight->ended(); }
  // Takes a connection unless its address, or all addresses together, already have as many
  // connections that have not logged in as they may.
  void Admit(IoSocket socket);
  // A connection's life: the TLS handshake, the login, then the logged-in agent's answer
  // lines until it ends; it is removed then.
  IoAwaitable<void> Serve(std::shared_ptr<AgentConnection> conn);
  // Closes `conn` unless its login line has been read within the login limit.
  void StartLoginDeadline(const std::shared_ptr<AgentConnection>& conn);
  // When TLS is forced: whether `conn` speaks it; a failed handshake is logged.
  IoAwaitable<bool> Handshake(AgentConnection& conn);
  // Reads the login line and answers it: whether `conn` is the agent now. A refusal is
  // logged, a wrong password told when its verdict is due.
  IoAwaitable<bool> LogIn(const std::shared_ptr<AgentConnection>& conn);
  // Takes the agent's answer lines until the connection ends (by an exception).
  IoAwaitable<void> AnswerLoop(AgentConnection& conn);
  // Takes one answer line of the agent: it ends the command in flight when it answers it;
  // any other line is dropped.
  void TakeLine(AgentLine line);
  IoAwaitable<void> KeepAliveLoop();
  void Remove(const std::shared_ptr<AgentConnection>& conn);
  void Log(const std::string& line) const { platform::LogLine(settings.log_prefix + ": " + line); }
  // Logs a refusal of `address` for `reason`, at most once per log interval and address:
  // refusals in between are counted and told with the next line.
  void LogRefusal(const std::string& address, const std::string& reason);

  asio::io_context& io;
  const AgentServerSettings settings;
  HubClock& clock;
  std::unique_ptr<asio::ssl::context> tls_context;
  ListenerSet listeners;
  HubTimer timer;
  asio::thread_pool joiner{1};  // joins the pieces of long answer lines
  bool active = false;

  std::vector<std::shared_ptr<AgentConnection>> pending;  // before their login, oldest first
  std::shared_ptr<AgentConnection> agent;                 // the one logged-in agent
  std::shared_ptr<PendingCall> in_flight;                 // the command sent last
  LoginThrottle throttle;                                 // wrong passwords by address
  RefusalLog refusals;                                    // by address
  ConnectionQuota<std::string> quota;                     // of the connections before login
};

void TTCPSOCKServer::Impl::Activate(bool announce) {
  if (active) return;
  if (settings.tls) {
    tls_context = MakeTlsContext(*settings.tls, [this](const std::string& l) { Log(l); });
  }
  listeners.Open(io, settings.bind, settings.port, "Agenten-");
  active = true;
  if (announce) Announce();

  listeners.Accept([self = shared_from_this()](IoSocket s) { self->Admit(std::move(s)); });
  asio::co_spawn(io, KeepAliveLoop(), asio::detached);
}

void TTCPSOCKServer::Impl::Announce() {
  const std::string where = listeners.Describe();
  const char* tls_state = settings.force_ssl ? "TLS an"
                          : tls_context      ? "TLS aus (ssl ist nicht \"true\")"
                                             : "TLS aus";
  Log("wartet auf Geräteagenten an " + where + ", " + tls_state);
  if (settings.password.empty()) {
    Log("kein Passwort gesetzt (password in Kivo2.conf): Geräte-Agenten werden nur von diesem "
        "Computer angenommen; für einen Agenten auf einem anderen Computer tragen Sie ein "
        "Passwort ein");
  }
}

void TTCPSOCKServer::Impl::Deactivate() {
  if (!active) return;
  active = false;
  listeners.Close();
  timer.Cancel();
  for (const auto& conn : std::exchange(pending, {})) conn->Close();
  if (const auto gone = std::exchange(agent, nullptr)) gone->Close();
  if (in_flight) in_flight->MarkAgentLost();
}

void TTCPSOCKServer::Impl::Admit(IoSocket socket) {
  auto conn = std::make_shared<AgentConnection>(std::move(socket), clock);
  throttle.Forget(clock.Now());
  // The oldest connection without login makes room when the address, or all addresses
  // together, have as many as they may: a client that holds connections open without a
  // word cannot keep a newer one, such as the real agent's, out.
  std::vector<ConnectionQuota<std::string>::Held> held;
  held.reserve(pending.size());
  for (size_t i = 0; i < pending.size(); ++i)
    held.push_back({pending[i]->address(), true, true, i});
  if (const auto room = quota.RoomFor(held, conn->address(), conn->loopback()); room.goes) {
    const auto evicted = pending[*room.goes];
    LogRefusal(evicted->address(), "zu viele Verbindungen ohne Anmeldung");
    Remove(evicted);
  }
  pending.push_back(conn);
  asio::co_spawn(io, Serve(conn), asio::detached);
}

void TTCPSOCKServer::Impl::LogRefusal(const std::string& address, const std::string& reason) {
  const auto told = refusals.Note(address, reason, clock.Now());
  if (!told) return;
  std::string line = "abgewiesen " + address + ":";
  const char* separator = " ";
  for (const auto& [what, count] : told->reasons) {
    line += separator + what;
    if (count > 1) line += " (" + std::to_string(count) + "-mal)";
    separator = ", ";
  }
  if (told->since) {
    line += " seit " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*told->since).count()) +
            " s";
  }
  Log(line);
}

IoAwaitable<void> TTCPSOCKServer::Impl::Serve(std::shared_ptr<AgentConnection> conn) {
  auto self = shared_from_this();
  StartLoginDeadline(conn);
  try {
    if (co_await Handshake(*conn) && co_await LogIn(conn)) co_await AnswerLoop(*conn);
  } catch (const LineTooLong& e) {
    Log("Verbindung von " + conn->remote() + " geschlossen: " + e.what());
    conn->DropInput();
    Remove(conn);
    platform::ReleaseFreeMemory();
    co_return;
  } catch (...) {
    // A broken connection, a failed handshake or the server stopping: the connection ends.
  }
  Remove(conn);
}

void TTCPSOCKServer::Impl::StartLoginDeadline(const std::shared_ptr<AgentConnection>& conn) {
  // Until its login line has been read, a connection has a deadline: one that never
  // starts the handshake or never sends the line is closed, which ends its reads.
  conn->StartLoginDeadline(settings.login_limit, [self = shared_from_this(), conn] {
    self->LogRefusal(conn->address(),
                     conn->SentTlsHello()
                         ? std::string(kTlsAtPlainPort)
                         : "keine Anmeldung binnen " +
                               std::to_string(self->settings.login_limit.count() / 1000) + " s");
  });
}

IoAwaitable<bool> TTCPSOCKServer::Impl::Handshake(AgentConnection& conn) {
  if (!settings.force_ssl) co_return true;
  // Settings guarantee a context whenever TLS is forced. A client that speaks no TLS here
  // is told in the log, unless it left without a word (a port check).
  std::optional<std::string> failed;
  try {
    co_await conn.Handshake(*tls_context);
  } catch (const boost::system::system_error& e) {
    const bool silent = e.code() == asio::error::eof ||
                        e.code() == asio::ssl::error::stream_truncated ||
                        e.code() == asio::error::operation_aborted;
    failed = silent ? "" : HandshakeFailureText(e.code());
  }
  if (!failed) co_return true;
  if (!failed->empty()) {
    LogRefusal(conn.address(),
               TlsRefusalText(conn.tls_offer(), AcceptedBy(tls_context->native_handle()), *failed));
  }
  co_return false;
}

IoAwaitable<bool> TTCPSOCKServer::Impl::LogIn(const std::shared_ptr<AgentConnection>& conn) {
  const std::string first_line = co_await conn->ReadLine(kFirstLineLimit);
  conn->StopLoginDeadline();
  if (AgentConnection::IsTlsHello(first_line)) {
    LogRefusal(conn->address(), std::string(kTlsAtPlainPort));
    co_return false;
  }
  const LoginReply reply =
      DecideLogin(DecodeAgentLine(first_line), settings.password, conn->loopback());
  const std::string reply_line = std::string(LoginReplyText(reply)) + "\r\n";
  if (reply == LoginReply::kPasswordRequired) {
    LogRefusal(conn->address(),
               "kein Passwort gesetzt: ein Agent auf einem anderen Computer braucht eins "
               "(password in Kivo2.conf)");
    co_await conn->WriteNow(reply_line);
    co_return false;
  }
  if (reply == LoginReply::kWrongPassword) {
    // A wrong password is told only when the address's next verdict is due, one after
    // another with a growing delay; the right password never waits, so that a neighbour
    // on the agent's address who guesses cannot keep the agent out. (A guesser that does
    // not wait for its verdicts learns of a wrong guess from the missing "OK" all the
    // same: a strong password, as the setup makes, is what stops guessing.)
    for (HubTime next; (next = throttle.NextVerdict(conn->address())) > clock.Now();) {
      co_await conn->PauseUntil(next);
    }
    throttle.Failed(conn->address(), clock.Now());
    LogRefusal(conn->address(), "falsches Passwort");
    co_await conn->WriteNow(reply_line);
    co_return false;
  }
  if (agent) {
    // One agent at a time: the one logged in stays, undisturbed.
    LogRefusal(conn->address(),
               "zweiter Agent, während der Agent von " + agent->remote() + " angemeldet ist");
    co_return false;
  }
  // The reply goes first into the queue, so every frame sent from now on follows it.
  conn->Send(reply_line);
  std::erase(pending, conn);
  agent = conn;
  throttle.Succeeded(conn->address());
  Log("Agent von " + conn->remote() + " angemeldet");
  co_return true;
}

IoAwaitable<void> TTCPSOCKServer::Impl::AnswerLoop(AgentConnection& conn) {
  for (;;) {
    size_t raw = 0;
    TakeLine(SplitAgentLine(co_await conn.ReadDecodedLine(joiner, settings.max_line, raw)));
    if (raw >= platform::kLargeBuffer) platform::ReleaseFreeMemory();
  }
}

void TTCPSOCKServer::Impl::TakeLine(AgentLine line) {
  if (Busy() && in_flight->id() == line.id && !line.answer.empty()) {
    in_flight->Complete(std::move(line.answer));
  } else if (line.answer.capacity() >= platform::kLargeBuffer) {
    // A long line that answers nothing goes back to the system.
    std::string().swap(line.answer);
    platform::ReleaseFreeMemory();
  }
}

void TTCPSOCKServer::Impl::Remove(const std::shared_ptr<AgentConnection>& conn) {
  std::erase(pending, conn);
  conn->Close();
  if (agent != conn) return;
  agent.reset();
  Log("Agent " + conn->remote() + " getrennt");
  // The command in flight went to this agent: its answer can no longer come.
  if (in_flight) in_flight->MarkAgentLost();
}

IoAwaitable<void> TTCPSOCKServer::Impl::KeepAliveLoop() {
  auto self = shared_from_this();
  auto next = clock.Now();
  for (;;) {
    next += settings.keepalive_interval;
    timer.ExpiresAt(next);
    const ErrorCode ec = co_await timer.Wait();
    if (ec || !active) co_return;
    const auto now = clock.Now();
    if (next < now - settings.keepalive_interval) next = now;  // do not catch up after a stall
    if (agent && !Busy()) {
      agent->Send(BuildCommandFrame("", "aktiv", FormatDateTimeGerman(platform::NowLocal())));
    }
  }
}

TTCPSOCKServer::TTCPSOCKServer(asio::io_context& io, AgentServerSettings settings, HubClock& clock)
    : impl_(std::make_shared<Impl>(io, std::move(settings), clock)) {
  if (impl_->settings.force_ssl && !impl_->settings.tls) {
    throw std::logic_error("TLS cannot be forced without a certificate file");
  }
}

TTCPSOCKServer::~TTCPSOCKServer() { impl_->Deactivate(); }

void TTCPSOCKServer::Activate(bool announce) { impl_->Activate(announce); }
void TTCPSOCKServer::Deactivate() { impl_->Deactivate(); }
uint16_t TTCPSOCKServer::Port() const { return impl_->listeners.port(); }
int TTCPSOCKServer::ConnectionCount() const { return impl_->agent ? 1 : 0; }

std::shared_ptr<PendingCall> TTCPSOCKServer::WriteToClientIfIdle(const std::string& id,
                                                                 const std::string& text,
                                                                 const std::string& params) {
  if (impl_->Busy()) return nullptr;
  auto call = std::make_shared<PendingCall>(impl_->io, id, impl_->clock);
  if (impl_->agent && impl_->agent->Send(BuildCommandFrame(id, text, params))) {
    impl_->in_flight = call;
  } else {
    call->MarkAgentLost();  // no agent is logged in: no answer can come
  }
  return call;
}

void TTCPSOCKServer::CancelCallInFlight() {
  if (impl_->in_flight) impl_->in_flight->Cancel();
}

}  // namespace quilmo::hub
