// The hub's TCP server for device agents: the one agent slot, optional TLS, the login
// exchange, command and keep-alive frames, and the command in flight.
//
// The hub runs on one io thread: the server, its connections and its calls are touched
// there only (or while the io_context is not running), so they take no locks. Another
// thread (a test) reaches them with asio::post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hub/agents/pending_call.h"
#include "hub/edge/clock.h"
#include "hub/rules/kivo2_conf.h"
#include "platform/asio.h"
#include "platform/asio_ssl.h"

namespace quilmo::hub {

// The TLS server context of `tls`, TLS 1.2 and later. An outdated certificate is the
// operator's to renew, and agents may still accept it: it is told through `log`. Throws
// std::runtime_error naming both files when they do not load.
std::unique_ptr<asio::ssl::context> MakeTlsContext(
    const TlsFiles& tls, const std::function<void(const std::string&)>& log);

class TTCPSOCKServer {
 public:
  // Builds the server on `io`, its limits and intervals on `clock`; it does not listen yet.
  TTCPSOCKServer(asio::io_context& io, AgentServerSettings settings,
                 HubClock& clock = SteadyHubClock());
  // Stops listening and closes all connections.
  ~TTCPSOCKServer();
  TTCPSOCKServer(const TTCPSOCKServer&) = delete;
  TTCPSOCKServer& operator=(const TTCPSOCKServer&) = delete;

  // Loads the TLS files (when found; a certificate that has expired or is not valid yet is
  // logged as a warning) and listens on the settings' addresses, all IPv4 and IPv6 ones by
  // default. Throws std::runtime_error when TLS cannot be set up or the port cannot be
  // opened. With `announce` (a service run) it logs where it listens and that no password is
  // set; an install or uninstall run, which listens only for its length, does not.
  void Activate(bool announce = true);
  // Stops listening and closes every connection; a call in flight ends as kAgentLost.
  void Deactivate();
  uint16_t Port() const;

  // The logged-in agents: 0 or 1.
  int ConnectionCount() const;
  // Sends the command `text` with `params` as request `id` to the agent and returns its call,
  // which the agent's answer line of `id` or the agent's end ends. Null, and nothing sent,
  // while busy. With no agent logged in nothing is sent and the call has ended already.
  std::shared_ptr<PendingCall> WriteToClientIfIdle(const std::string& id, const std::string& text,
                                                   const std::string& params);
  // Ends the call in flight, if one has not ended, as cancelled: the HTTP server stops and
  // its waiter goes unanswered. (Deactivate ends it as kAgentLost.)
  void CancelCallInFlight();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::hub
