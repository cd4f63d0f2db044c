// The hub's service module.
#include "hub/service_unit.h"

#include "common/identifier.h"
#include "common/text_codec.h"
#include "common/text_file.h"
#include "platform/fs.h"
#include "platform/main.h"

namespace quilmo::hub {

TKivo2::TKivo2(TTCPSOCKServer& agent_server, std::filesystem::path dir, TWebModule1::Timing timing)
    : AgentServer(agent_server), dir_(std::move(dir)), conf_(dir_ / "Kivo2.conf"), timing_(timing) {
  ServiceCreate();
}

TKivo2::~TKivo2() = default;

void TKivo2::ServiceCreate() {
  platform::SetCurrentDir(dir_);
  ApplyServiceName();
  WriteBatchFiles(Name);
}

void TKivo2::ApplyServiceName() {
  const std::string prefix(TrimControl(conf_.GetConfValue("ServicenamePrefix")));
  const std::string name = prefix + "Kivo2" + conf_.GetConfValue("Servicename");
  if (!IsValidIdent(name)) {
    throw platform::ExitError(2, "''" + name + "'' ist kein gültiger Komponentenname");
  }
  Name = name;
  DisplayName = Name;
}

void TKivo2::WriteBatchFiles(const std::string& name) {
  if (!platform::FileExists(dir_ / "Kivo2Start.bat")) {
    WriteTextFile(dir_ / "Kivo2Start.bat", {"net start " + name});
  }
  if (!platform::FileExists(dir_ / "Kivo2Stop.bat")) {
    WriteTextFile(dir_ / "Kivo2Stop.bat", {"net stop " + name});
  }
}

void TKivo2::ServiceBeforeInstall() { ApplyServiceName(); }

void TKivo2::ServiceAfterInstall() { ApplyServiceName(); }

void TKivo2::ServiceBeforeUninstall() {
  ApplyServiceName();
  platform::DeleteFileIfExists(dir_ / "Kivo2Stop.bat");
  platform::DeleteFileIfExists(dir_ / "Kivo2Start.bat");
}

void TKivo2::ServiceExecute(asio::io_context& io) {
  const uint16_t port = conf_.Port("httpport", kDefaultHttpPort);
  http_ = std::make_unique<HttpServer>(io, AgentServer, port, timing_);
  http_->Activate();
}

void TKivo2::ServiceStopped() { http_.reset(); }

}  // namespace quilmo::hub
