// The growing delay of wrong-password verdicts.
#include "hub/agents/login_throttle.h"

#include <algorithm>

namespace quilmo::hub {

HubTime LoginThrottle::NextVerdict(const std::string& address) const {
  const auto it = addresses_.find(address);
  return it == addresses_.end() ? HubTime() : it->second.next_verdict;
}

void LoginThrottle::Failed(const std::string& address, HubTime now) {
  Failures& f = addresses_[address];
  if (now - f.last > kFailureMemory) f.count = 0;
  HubDuration delay = first_;
  for (int i = 0; i < f.count && delay < most_; ++i) delay *= 2;
  delay = std::min(delay, most_);
  ++f.count;
  f.last = now;
  f.next_verdict = now + delay;
}

void LoginThrottle::Succeeded(const std::string& address) {
  if (const auto it = addresses_.find(address); it != addresses_.end()) it->second.count = 0;
}

void LoginThrottle::Forget(HubTime now) {
  std::erase_if(addresses_, [&](const auto& entry) {
    return now - entry.second.last > kFailureMemory && entry.second.next_verdict <= now;
  });
  while (addresses_.size() >= kMostRemembered) addresses_.erase(addresses_.begin());
}

}  // namespace quilmo::hub
