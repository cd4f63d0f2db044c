// TKivo2: the device hub as a service: its name, batch files, install hooks and the HTTP
// server's life.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hub/agents/socks_com.h"
#include "hub/http/http_server.h"
#include "hub/rules/kivo2_conf.h"
#include "platform/service_host.h"

namespace quilmo::hub {

class TKivo2 : public platform::TService {
 public:
  // Creates the module for the program in `dir` and runs ServiceCreate.
  TKivo2(TTCPSOCKServer& agent_server, std::filesystem::path dir, TWebModule1::Timing timing = {});
  ~TKivo2() override;

  // Composes the name. Writes nothing: the service may run where it cannot write.
  void ServiceCreate();
  // Name = trimmed ServicenamePrefix + "Kivo2" + Servicename; the display name is the same.
  // Throws ExitError when the name is no identifier.
  void ApplyServiceName();

  // Composes the name and writes the start and stop scripts that are missing.
  void ServiceBeforeInstall() override;
  void ServiceAfterInstall() override;
  void ServiceBeforeUninstall() override;
  // The HTTP server's port and access as Kivo2.conf gives them. Throws ExitError naming the
  // file, key, value and what is allowed when one cannot be used.
  struct HttpSettings {
    uint16_t port;
    HttpAccess access;
  };
  HttpSettings ReadHttpSettings() const;
  // Brings up the HTTP server on `httpport` and the `httpbind` addresses, for the callers
  // that `allowedhosts` and `alloworigins` add; throws when it is no port or in use.
  void ServiceExecute(asio::io_context& io) override;
  // Frees the HTTP server.
  void ServiceStopped() override;

 private:
  TTCPSOCKServer& AgentServer;
  std::filesystem::path dir_;
  Kivo2Conf conf_;
  TWebModule1::Timing timing_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace quilmo::hub
