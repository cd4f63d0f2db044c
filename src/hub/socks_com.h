// The hub's TCP server for device agents: one connection at a time, optional TLS, the
// login exchange, command and keep-alive frames, and the latest answer per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/kivo2_conf.h"
#include "platform/asio.h"

namespace quilmo::hub {

// The latest line that arrived on a connection after its login line.
struct TPayLoad {
  std::string id;        // request id: text before the line's first "::"
  std::string command;   // not filled by the hub
  std::string ip;        // not filled by the hub
  std::string Response;  // answer text; emptied by SetResponse once collected
  std::string params;    // not filled by the hub
};

struct TlsFiles {
  std::string cert;
  std::string key;
};

struct AgentServerSettings {
  bool force_ssl = false;             // switch every connection to TLS right after accepting it
  std::string password;               // the agent password; empty when none is set
  uint16_t port = kDefaultAgentPort;  // 0 picks a free port (tests)
  std::vector<std::string> bind;      // addresses to listen on; empty: every address
  // The longest line an agent may send, in bytes before its LF: a longer one closes the
  // connection, so that no sender can make the hub hold unbounded memory.
  size_t max_line = size_t{256} << 20;
  std::optional<TlsFiles> tls;        // set when a certificate file was found
  std::chrono::milliseconds keepalive_interval{1000};
  // A connection that has not finished its TLS handshake and login line within this time
  // is closed, so a client that never speaks cannot hold the one agent slot.
  std::chrono::milliseconds login_limit{30000};
  std::string log_prefix = "Kivo2Service";
};

// Reads the agent server's settings from Kivo2.conf. The certificate directory is the
// platform's, or the `certdir` value; `tcpbind` lists the addresses, `maxline` the line
// limit in megabytes. Throws ExitError for a bad `tcpport` or `maxline` and for `ssl`
// "true" when no certificate file is found.
AgentServerSettings ReadAgentServerSettings(const Kivo2Conf& conf);

class TTCPSOCKServer {
 public:
  // Builds the server on `io`; it does not listen yet.
  TTCPSOCKServer(asio::io_context& io, AgentServerSettings settings);
  // Stops listening and closes all connections.
  ~TTCPSOCKServer();
  TTCPSOCKServer(const TTCPSOCKServer&) = delete;
  TTCPSOCKServer& operator=(const TTCPSOCKServer&) = delete;

  // Loads the TLS files (when found; a certificate that has expired or is not valid yet is
  // logged as a warning) and listens on the settings' addresses, all IPv4 and IPv6 ones by
  // default. Throws std::runtime_error when TLS cannot be set up or the port cannot be
  // opened. Call these two on the io thread, or while the io_context is not running.
  void Activate();
  void Deactivate();
  uint16_t Port() const;

  // The calls below may come from any thread; each is one step under the connection
  // list's lock.
  int ConnectionCount() const;
  std::string GetBusy() const;
  void ClearBusy();
  // Clears the busy marker only while it still holds `id`, so a call that ends never
  // frees the marker of another call's command.
  void ClearBusy(const std::string& id);
  // Stored answer text of the (last) connection whose latest line carries `id`.
  std::string GetResponse(const std::string& id) const;
  // GetResponse and SetResponse(id, "") as one step: the stored answer text moved out, so a
  // long answer is never copied.
  std::string TakeResponse(const std::string& id);
  // Stores `s` as answer text on every connection whose latest line carries `id`.
  void SetResponse(const std::string& id, const std::string& s);
  // Sends one command frame to every logged-in connection and marks `id` busy once a frame
  // went out; with no connection nothing is sent and the busy marker stays.
  void WriteToClient(const std::string& id, const std::string& text, const std::string& params);
  // The busy test and WriteToClient as one step: false, and nothing sent, while a command
  // is in flight.
  bool WriteToClientIfIdle(const std::string& id, const std::string& text,
                           const std::string& params);

  bool ForceSSL() const;
  void SetForceSSL(bool value);

  // Whether the connection that was sent the command of `id` has gone since, so that no
  // answer to it can come.
  bool AgentLost(const std::string& id) const;

  // Called, from the io thread and outside the lock, whenever a line with a non-empty
  // answer text has been stored, and when the connection that was sent a command has gone;
  // the argument is the line's or the command's request id.
  void SetAnswerListener(std::function<void(const std::string& id)> listener);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::hub
