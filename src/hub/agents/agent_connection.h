// One device agent's connection: its socket and optional TLS, the reading of its lines (the
// login line bounded, answer lines Base64-decoded as they stream in), its outgoing queue and
// its login deadline. On the hub's io thread only, like the server that holds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "hub/edge/clock.h"
#include "hub/rules/tls_refusal.h"
#include "platform/asio_ssl.h"

namespace quilmo::hub {

// A line longer than its limit; the connection is closed with `what()` in the log.
class LineTooLong : public std::runtime_error {
 public:
  explicit LineTooLong(const std::string& what) : std::runtime_error(what) {}
};

class AgentConnection : public std::enable_shared_from_this<AgentConnection> {
 public:
  // A connection whose deadline and pauses run on `clock`.
  AgentConnection(IoSocket socket, HubClock& clock);

  // "address:port" of the agent, for the log.
  const std::string& remote() const { return remote_; }
  // The agent's address alone, an IPv4 address on an IPv6 socket as IPv4.
  const std::string& address() const { return address_; }
  // Whether the agent is on this computer (a loopback address).
  bool loopback() const { return loopback_; }

  // Closes the connection unless StopLoginDeadline is called within `limit`; `on_expiry`
  // runs first, for the log.
  void StartLoginDeadline(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  void StopLoginDeadline() { login_deadline_.Cancel(); }

  // Waits until `until`; throws when the connection is closed meanwhile.
  IoAwaitable<void> PauseUntil(HubTime until);

  // Switches the connection to TLS as the server of `context`, noting what the agent offers
  // when `context` notes ClientHellos (NoteClientHellos).
  IoAwaitable<void> Handshake(asio::ssl::context& context);
  // What the agent offered in its ClientHello (`seen` false when none came).
  const TlsOffer& tls_offer() const { return tls_offer_; }

  // Reads up to the next LF; returns the line without LF and without a CR before it.
  // Throws LineTooLong when `limit` bytes stand before the LF, and on a read error or EOF.
  IoAwaitable<std::string> ReadLine(size_t limit);

  // Reads up to the next LF and returns the payload its Base64 text carries; `raw` gets the
  // line's length as sent. Each piece is decoded as it arrives; the pieces of a long line
  // are joined on `joiner`, so that neither its decoding nor the first touch of its memory
  // holds up the io thread's other clients. Throws LineTooLong when more than `limit` bytes
  // stand before the LF, and on a read error or EOF.
  IoAwaitable<std::string> ReadDecodedLine(asio::thread_pool& joiner, size_t limit, size_t& raw);
  // Whether what the peer sent so far begins as a TLS handshake does: a TLS client at a
  // port without TLS.
  bool SentTlsHello() const { return IsTlsHello(inbox_); }
  static bool IsTlsHello(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == '\x16' && bytes[1] == '\x03';
  }
  // Frees what the reading holds (after a line that was too long).
  void DropInput() { inbox_ = std::string(); }

  // Writes `bytes` at once, outside the queue: for a reply before any frame is queued.
  IoAwaitable<void> WriteNow(const std::string& bytes) { return WriteAll(bytes); }

  // Queues `frame` for sending; frames go out in the order queued. False, and nothing
  // queued, once the connection is closed.
  bool Send(std::string frame);

  // Ends the connection: nothing more is sent, reads and writes fail.
  void Close();

 private:
  IoAwaitable<size_t> ReadSome(asio::mutable_buffer buffer);
  IoAwaitable<void> WriteAll(const std::string& bytes);
  // Writes the queue's first frame, then the next, until the queue is empty.
  void WriteNext();

  IoSocket socket_;
  std::unique_ptr<asio::ssl::stream<IoSocket&>> tls_;
  TlsOffer tls_offer_;
  HubTimer login_deadline_;
  HubTimer pause_;
  std::string remote_;
  std::string address_;
  bool loopback_ = false;
  std::string inbox_;
  size_t scanned_ = 0;  // bytes of inbox_ known to hold no LF

  std::deque<std::string> outbox_;
  std::string sending_;  // the frame being written
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace quilmo::hub
