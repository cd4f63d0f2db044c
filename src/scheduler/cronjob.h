// TQuilmoCronjob: the scheduler service, its names, scripts, schedule and task timer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/child_watch.h"
#include "platform/profile_file.h"
#include "platform/service_host.h"
#include "platform/timer.h"
#include "scheduler/schedule.h"

namespace quilmo::scheduler {

// The heap that Chronel sets up first (platform::ReserveHeap): a schedule of thousands of
// tasks is parsed and indexed in many allocations at once.
inline constexpr size_t kHeapReserve = size_t{32} << 20;

class TQuilmoCronjob : public platform::TService {
 public:
  struct Options {
    std::filesystem::path dir;              // the program's directory
    std::chrono::milliseconds tick{10000};  // Timer1's interval
    std::function<TDateTime()> clock;       // the local clock; NowLocal when empty
  };

  // Creates the service module on `io` and runs ServiceCreate.
  TQuilmoCronjob(asio::io_context& io, Options options);
  ~TQuilmoCronjob() override;  // ServiceDestroy

  // One value of Chronel.conf (lines as they are, key as the line's leading characters).
  std::string GetConfValue(const std::string& key) const;
  // Name and display name from Chronel.conf, then HowToStart.txt. Throws when a configured
  // name is no identifier.
  void ApplyServiceNames();

  void ServiceCreate();
  void ServiceStart() override;
  void ServiceExecute(asio::io_context& io) override;
  void ServiceStopped() override;
  void ServiceBeforeInstall() override;
  void ServiceAfterInstall() override;
  void ServiceBeforeUninstall() override;

  // One tick over all tasks; an error ends it and becomes the only line of Chronel.TXT.
  void Timer1Timer();
  // Logs `message`: the operator's log (the event log of a service run) and the only line of
  // Chronel.TXT. A log file that cannot be written is reported to the operator's log.
  void LogError(const std::string& message);
  // Starts `file` and never waits: working directory is the file's directory. Returns false
  // (and the system's error code) when it could not be started.
  virtual bool StartProcess(const std::string& file, int* error = nullptr);

  TDateTime Now() const;
  const std::filesystem::path& ProgramDir() const { return options_.dir; }
  std::filesystem::path ScheduleFile() const { return options_.dir / "schedule.conf"; }
  // schedule.conf as the service reads and writes it: read once when the schedule is loaded,
  // and afresh for a write only when it changed on disk since.
  TIniFile& Schedule() { return *schedule_; }
  // Opens schedule.conf anew, forgetting what was read of it.
  TIniFile& ReopenSchedule();

  platform::TTimer Timer1;
  TaskList tasks;

 private:
  Options options_;
  std::unique_ptr<TIniFile> schedule_;
  std::unique_ptr<platform::ChildWatch> child_watch_;
};

}  // namespace quilmo::scheduler
