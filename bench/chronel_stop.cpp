// chronel_stop: how long Chronel keeps its one thread from a stop request with a schedule of
// 100,000 sections that are all due: the load at start, the first tick (every task starts and
// its lastexec is written) and a tick with nothing due. A stop request waits at most for the
// longest of them; target: each <= 1000 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text_file.h"
#include "scheduler/cronjob.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSections = 100000;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The service, but a start only records: the figure is Chronel's, not the system's spawns.
class RecordingCronjob : public quilmo::scheduler::TQuilmoCronjob {
 public:
  using TQuilmoCronjob::TQuilmoCronjob;
  quilmo::platform::StartResult StartProcess(const std::string&) override {
    return {true, 0, next_pid_++};
  }

 private:
  int64_t next_pid_ = 1000;
};

}  // namespace

int main() {
  using namespace quilmo;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("chronel_stop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> lines;
  for (int i = 0; i < kSections; ++i) {
    lines.push_back("[Aufgabe" + std::to_string(i) + "]");
    lines.push_back("task=/opt/jobs/job" + std::to_string(i) + ".sh");
    lines.push_back("delaytype=SEK");
    lines.push_back("intervall=60");
    lines.push_back("lastexec=01.01.2020 00:00:00");
  }
  platform::WriteTextFile(dir / "schedule.conf", lines);

  asio::io_context io;
  scheduler::TQuilmoCronjob::Options options;
  options.dir = dir;
  auto t0 = Clock::now();
  RecordingCronjob service(io, options);
  const double load = Ms(t0);
  t0 = Clock::now();
  service.Timer1Timer();
  const double due_tick = Ms(t0);
  t0 = Clock::now();
  service.Timer1Timer();
  const double idle_tick = Ms(t0);
  std::printf("schedule of %d due sections (%ju bytes)\n", kSections,
              static_cast<uintmax_t>(fs::file_size(dir / "schedule.conf")));
  std::printf("load:           %8.1f ms\n", load);
  std::printf("tick, all due:  %8.1f ms (every task started, one schedule write)\n", due_tick);
  std::printf("tick, none due: %8.1f ms\n", idle_tick);
  std::printf("longest step a stop waits for: %.1f ms (target <= 1000 ms)\n",
              std::max({load, due_tick, idle_tick}));
  fs::remove_all(dir);
  return 0;
}
