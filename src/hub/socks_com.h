// The hub's TCP server for device agents: one connection at a time, optional TLS, the
// login exchange, command and keep-alive frames, the latest answer per connection, and the
// command in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hub/kivo2_conf.h"
#include "hub/pending_call.h"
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
  // Ends the call of `id`: clears the busy marker only while it still holds `id` (so a call
  // that ends never frees the marker of another call's command), and the connection that
  // was sent it forgets it.
  void ClearBusy(const std::string& id);
  // Stored answer text of the (last) connection whose latest line carries `id`; an answer
  // that completed the command in flight is the call's, not stored here.
  std::string GetResponse(const std::string& id) const;
  // Stores `s` as answer text on every connection whose latest line carries `id`.
  void SetResponse(const std::string& id, const std::string& s);
  // Sends one command frame to every logged-in connection and marks `id` busy once a frame
  // went out; with no connection nothing is sent and the busy marker stays.
  void WriteToClient(const std::string& id, const std::string& text, const std::string& params);
  // The busy test and WriteToClient as one step, for a caller that waits for the answer:
  // null, and nothing sent, while a command is in flight; else the call of `id`, which the
  // connection that was sent the frame completes with the answer line of `id` or marks lost
  // when it ends. With no agent logged in the call is returned already marked lost.
  std::shared_ptr<PendingCall> WriteToClientIfIdle(const std::string& id, const std::string& text,
                                                   const std::string& params);

  bool ForceSSL() const;
  void SetForceSSL(bool value);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::hub
