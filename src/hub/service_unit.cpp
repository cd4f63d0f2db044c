// The hub's service module.
#include "hub/service_unit.h"

#include "common/text_codec.h"
#include "platform/fs.h"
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

void TKivo2::ServiceCreate() {
  ApplyServiceName();
  service::WriteServiceScripts(dir_, "Kivo2", Name);
}

void TKivo2::ApplyServiceName() {
  const std::string prefix(TrimControl(conf_.GetConfValue("ServicenamePrefix")));
  const std::string name = prefix + "Kivo2" + conf_.GetConfValue("Servicename");
  service::CheckComponentName(name);
  Name = name;
  DisplayName = Name;
  Description =
      "Quilmo-Gerätedienst: verbindet die Terminplanung über Zarvel Link mit den Geräten der "
      "Praxis, etwa dem Kartenleser.";
}

void TKivo2::ServiceBeforeInstall() { ApplyServiceName(); }

void TKivo2::ServiceAfterInstall() { ApplyServiceName(); }

void TKivo2::ServiceBeforeUninstall() {
  ApplyServiceName();
  service::DeleteServiceScripts(dir_, "Kivo2");
}

void TKivo2::ServiceExecute(asio::io_context& io) {
  const uint16_t port = conf_.Port("httpport", kDefaultHttpPort);
  HttpAccess access;
  access.bind = SplitList(conf_.GetConfValue("httpbind"));
  access.callers = ReadCallerPolicy(conf_);
  http_ = std::make_unique<HttpServer>(io, AgentServer, port, timing_, std::move(access));
  http_->Activate();
}

void TKivo2::ServiceStopped() { http_.reset(); }

}  // namespace quilmo::hub
