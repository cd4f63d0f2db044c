// schedule_scale: a schedule of 10,000 sections: load, one tick with nothing due, and one
// lastexec write. Targets: load <= 100 ms, tick <= 10 ms, write <= 20 ms.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/profile_file.h"
#include "platform/text_file.h"
#include "scheduler/cronjob.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSections = 10000;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main() {
  using namespace quilmo;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("schedule_scale-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const TDateTime now = EncodeDateTime({2026, 12, 12, 10, 0, 0, 0}).value();
  std::vector<std::string> lines = {"; Grosser Zeitplan", ""};
  for (int i = 0; i < kSections; ++i) {
    lines.push_back("[Aufgabe" + std::to_string(i) + "]");
    lines.push_back("task=/opt/jobs/job" + std::to_string(i) + ".sh");
    lines.push_back("delaytype=SEK");
    lines.push_back("intervall=60");
    lines.push_back("lastexec=" + DateTimeToStr(now));
    lines.push_back("");
  }
  WriteTextFile(dir / "schedule.conf", lines);

  asio::io_context io;
  scheduler::TQuilmoCronjob::Options options;
  options.dir = dir;
  options.clock = [now] { return now; };
  auto t0 = Clock::now();
  scheduler::TQuilmoCronjob service(io, options);  // creation loads the schedule
  const double load = Ms(t0);

  t0 = Clock::now();
  service.Timer1Timer();
  const double tick = Ms(t0);

  t0 = Clock::now();
  TIniFile(service.ScheduleFile()).WriteString("Aufgabe5000", "lastexec", DateTimeToStr(now));
  const double write = Ms(t0);

  std::printf("schedule of %d sections (%ju bytes), %zu tasks loaded\n", kSections,
              static_cast<uintmax_t>(fs::file_size(dir / "schedule.conf")), service.tasks.size());
  std::printf("load:  %7.2f ms (%.2f of the 100 ms target)\n", load, load / 100);
  std::printf("tick:  %7.2f ms (%.2f of the 10 ms target, nothing due)\n", tick, tick / 10);
  std::printf("write: %7.2f ms (%.2f of the 20 ms target, one lastexec)\n", write, write / 20);
  fs::remove_all(dir);
  return 0;
}
