// The hub's service module.
#include "hub/service_unit.h"

#include "common/text_codec.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "service/service_app.h"

namespace quilmo::hub {

TKivo2::TKivo2(TTCPSOCKServer& agent_server, std::filesystem::path dir, TWebModule1::Timing timing)
    : AgentServer(agent_server),
      dir_(std::move(dir)),
      conf_(dir_ / kKivo2ConfName),
      timing_(timing) {
  ServiceCreate();
}

TKivo2::~TKivo2() = default;

void TKivo2::ServiceCreate() { ApplyServiceName(); }

void TKivo2::ApplyServiceName() {
  Name = service::ComposeServiceName(conf_.GetConfValue("ServicenamePrefix"), "Kivo2",
                                     conf_.GetConfValue("Servicename"));
  DisplayName = Name;
  Description =
      "Quilmo-Gerätedienst: verbindet die Terminplanung über Zarvel Link mit den Geräten der "
      "Praxis, etwa dem Kartenleser.";
  // The hub parses what the network sends: it runs as the local service account, which may
  // read its settings and certificates and change nothing of the system's.
  Account = "NT AUTHORITY\\LocalService";
  Confined = true;
  RequiredPrivileges = {"SeChangeNotifyPrivilege"};
  std::filesystem::path certs = platform::PathFromUtf8(conf_.GetConfValue("certdir"));
  if (certs.empty()) certs = platform::PathFromUtf8(platform::kCertificateDir);
  if (certs.is_relative()) certs = dir_ / certs;
  if (!certs.has_filename()) certs = certs.parent_path();  // no trailing separator
  ReadableFiles = {dir_ / kKivo2ConfName, certs};
}

// The scripts are written by the install run, which the administrator makes, so that the
// service itself writes nothing in its directory and may run with a read-only view of it.
void TKivo2::ServiceBeforeInstall() {
  ApplyServiceName();
  service::WriteServiceScripts(dir_, "Kivo2", *this);
}

void TKivo2::ServiceAfterInstall() { ApplyServiceName(); }

void TKivo2::ServiceBeforeUninstall() {
  ApplyServiceName();
  service::DeleteServiceScripts(dir_, "Kivo2");
}

TKivo2::HttpSettings TKivo2::ReadHttpSettings() const {
  HttpSettings settings{conf_.Port("httpport", kDefaultHttpPort), {}};
  settings.access.bind = conf_.Addresses("httpbind");
  settings.access.callers = ReadCallerPolicy(conf_);
  return settings;
}

void TKivo2::ServiceExecute(asio::io_context& io) {
  HttpSettings settings = ReadHttpSettings();
  http_ = std::make_unique<HttpServer>(io, AgentServer, settings.port, timing_,
                                       std::move(settings.access));
  http_->Activate();
}

void TKivo2::ServiceStopped() { http_.reset(); }

}  // namespace quilmo::hub
