// The rate of failure lines.
#include "service/failure_log.h"

namespace quilmo::service {

std::optional<std::string> FailureLog::Admit(const std::string& key, const std::string& line) {
  const auto now = clock_();
  const auto found = kinds_.find(key);
  if (found != kinds_.end() && now - found->second.told < interval_) {
    ++found->second.held_back;
    return std::nullopt;
  }
  std::string out = line;
  if (found != kinds_.end() && found->second.held_back > 0) {
    out += " (seit der letzten Meldung " + std::to_string(found->second.held_back + 1) + "-mal)";
  }
  kinds_[key] = Kind{now, 0};
  return out;
}

}  // namespace quilmo::service
