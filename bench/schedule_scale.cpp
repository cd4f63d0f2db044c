// schedule_scale: a schedule of 10,000 sections: load, one tick with nothing due, and
// lastexec writes as the service makes them, against the durable-write floor measured in the
// same run on the same disk (the same bytes to a temporary file, flushed, renamed, the
// directory flushed). Load and tick are reported as they are (a real schedule loads in well
// under a millisecond); target: write <= 1.5x the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/text_file.h"
#include "scheduler/cronjob.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSections = 10000;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Milliseconds of CPU time of this process since `since` (std::clock()).
double CpuMs(std::clock_t since) {
  return 1000.0 * static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

constexpr int kWrites = 100;

// The median wall and CPU milliseconds of `kWrites` runs of `write`.
std::pair<double, double> MedianOf(const std::function<void(int)>& write) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < kWrites; ++i) {
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    write(i);
    cpu.push_back(CpuMs(c0));
    wall.push_back(Ms(t0));
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[kWrites / 2], cpu[kWrites / 2]};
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
  platform::WriteTextFile(dir / "schedule.conf", lines);

  asio::io_context io;
  scheduler::TQuilmoCronjob::Options options;
  options.dir = dir;
  const int64_t now_utc = platform::LocalToUtc(now);
  options.utc_clock = [now_utc] { return now_utc; };
  auto t0 = Clock::now();
  scheduler::TQuilmoCronjob service(io, options);  // creation loads the schedule
  const double load = Ms(t0);

  t0 = Clock::now();
  service.Timer1Timer();
  const double tick = Ms(t0);

  // Writes as a tick makes them, each of another task's lastexec, through the service's
  // schedule file; then the floor: the same bytes replaced durably into another file.
  const auto [write, write_cpu] = MedianOf([&](int i) {
    service.Schedule().WriteString("Aufgabe" + std::to_string(i * 499 % kSections), "lastexec",
                                   DateTimeToStr(now));
  });
  const std::string bytes = platform::ReadFileBytes(dir / "schedule.conf").value_or("");
  const auto [floor, floor_cpu] =
      MedianOf([&](int) { platform::ReplaceFileDurably(dir / "floor.conf", bytes); });

  std::printf("schedule of %d sections (%ju bytes), %zu tasks loaded\n", kSections,
              static_cast<uintmax_t>(fs::file_size(dir / "schedule.conf")), service.tasks.size());
  std::printf("load:  %7.2f ms\n", load);
  std::printf("tick:  %7.2f ms (nothing due)\n", tick);
  std::printf("write: %7.2f ms, %.2f ms CPU (median of %d lastexec writes)\n", write, write_cpu,
              kWrites);
  std::printf("floor: %7.2f ms, %.2f ms CPU (the same bytes written durably)\n", floor, floor_cpu);
  std::printf("write / floor: %.2fx wall, %.2fx CPU (target <= 1.5x)\n", write / floor,
              write_cpu / std::max(floor_cpu, 0.01));
  fs::remove_all(dir);
  return 0;
}
