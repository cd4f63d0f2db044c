// Failure lines at a rate a person can read: a lasting failure (a full disk under the log)
// is told once a minute with a count, not at every tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quilmo::service {

class FailureLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `clock` is the service's monotonic clock; `interval` the least time between two lines
  // of one kind.
  explicit FailureLog(Clock clock, std::chrono::milliseconds interval = std::chrono::minutes(1))
      : clock_(std::move(clock)), interval_(interval) {}

  // The line to log now for a failure of kind `key` (say the kind and the file), or nullopt
  // when a line of that kind went out within the interval; those held back are counted and
  // the next line says how many there were (" (seit der letzten Meldung 12-mal)").
  std::optional<std::string> Admit(const std::string& key, const std::string& line);

  // The failure of kind `key` is over: its next failure is told at once.
  void Clear(const std::string& key) { kinds_.erase(key); }

 private:
  struct Kind {
    std::chrono::steady_clock::time_point told;
    uint64_t held_back = 0;
  };
  Clock clock_;
  std::chrono::milliseconds interval_;
  std::map<std::string, Kind> kinds_;
};

}  // namespace quilmo::service
