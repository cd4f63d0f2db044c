// The scheduler service module.
#include "scheduler/cronjob.h"

#include "common/text_codec.h"
#include "platform/clock.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "service/service_app.h"

namespace quilmo::scheduler {

TQuilmoCronjob::TQuilmoCronjob(asio::io_context& io, Options options)
    : Timer1(io, options.tick, [this] { Timer1Timer(); }), options_(std::move(options)) {
  KeepStartedProcesses = true;
  ServiceCreate();
}

TQuilmoCronjob::~TQuilmoCronjob() { ClearTasks(*this); }

std::string TQuilmoCronjob::GetConfValue(const std::string& key) const {
  return quilmo::GetConfValue(options_.dir / "Chronel.conf", key, ConfFlavor::kKeyPrefix);
}

void TQuilmoCronjob::ApplyServiceNames() {
  Name = "QuilmoCronjob";
  DisplayName = "Quilmo-Cronjob";
  if (!GetConfValue("servicename").empty() || !GetConfValue("ServicenamePrefix").empty()) {
    const std::string composed = std::string(TrimControl(GetConfValue("ServicenamePrefix"))) +
                                 "QuilmoCronjob" + GetConfValue("servicename");
    service::CheckComponentName(composed);
    DisplayName = composed;
    Name = composed;
  }
  WriteTextFile(options_.dir / "HowToStart.txt",
                {"Starten des Dienstes:", "net start " + DisplayName, "",
                 "Stopen des Dienstes:", "net stop " + DisplayName});
}

void TQuilmoCronjob::ServiceCreate() {
  platform::SetCurrentDir(options_.dir);
  ApplyServiceNames();
  service::WriteServiceScripts(options_.dir, "Chronel", DisplayName);
  LoadSchedule(*this);
}

void TQuilmoCronjob::ServiceStart() { ServiceCreate(); }

void TQuilmoCronjob::ServiceExecute(asio::io_context& io) {
  // Collect ended children at once; the tick collects too, in case a signal was merged.
  child_watch_ = std::make_unique<platform::ChildWatch>(io);
  Timer1.SetEnabled(true);
}

void TQuilmoCronjob::ServiceStopped() { Timer1.SetEnabled(false); }

void TQuilmoCronjob::ServiceBeforeInstall() { ApplyServiceNames(); }
void TQuilmoCronjob::ServiceAfterInstall() { ApplyServiceNames(); }

void TQuilmoCronjob::ServiceBeforeUninstall() {
  ApplyServiceNames();
  service::DeleteServiceScripts(options_.dir, "Chronel");
}

void TQuilmoCronjob::Timer1Timer() {
  platform::SetCurrentDir(options_.dir);  // a failure here is ignored
  platform::ReapStartedProcesses();
  const size_t count = tasks.size();
  try {
    for (size_t i = 0; i < count; ++i) tasks[i].second->ExecuteTask();
  } catch (const std::exception& e) {
    LogError(e.what());
  }
}

void TQuilmoCronjob::LogError(const std::string& message) {
  platform::LogLine("Chronel: " + message);
  try {
    WriteTextFile(options_.dir / "Chronel.TXT", {message});
  } catch (const std::exception& log_error) {
    platform::LogLine(std::string("Chronel: ") + log_error.what());
  }
}

bool TQuilmoCronjob::StartProcess(const std::string& file, int* error) {
  std::filesystem::path program = platform::PathFromUtf8(file);
  std::filesystem::path working_dir;
  const size_t end = file.find_last_of(platform::kDirectoryEnds);
  if (end != std::string::npos) {
    std::string dir = file.substr(0, end + 1);
    // A trailing separator goes, except the root's "/"; a drive's colon stays ("C:").
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == platform::kPathSeparator)) {
      dir.pop_back();
    }
    working_dir = platform::PathFromUtf8(dir);
  }
  if (!program.empty() && program.is_relative()) program = options_.dir / program;
  if (working_dir.is_relative() && !working_dir.empty()) working_dir = options_.dir / working_dir;
  const platform::StartResult result = platform::StartDetachedProcess(program, working_dir);
  if (error != nullptr) *error = result.error;
  return result.started;
}

TIniFile& TQuilmoCronjob::ReopenSchedule() {
  schedule_ = std::make_unique<TIniFile>(ScheduleFile());
  return *schedule_;
}

TDateTime TQuilmoCronjob::Now() const {
  return options_.clock ? options_.clock() : platform::NowLocal();
}

}  // namespace quilmo::scheduler
