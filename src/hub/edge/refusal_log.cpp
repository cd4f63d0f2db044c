// Counting refusals between their log lines.
#include "hub/edge/refusal_log.h"

namespace quilmo::hub {

std::optional<RefusalLog::Line> RefusalLog::Note(const std::string& key, const std::string& reason,
                                                 HubTime now) {
  if (!keys_.contains(key)) {
    if (keys_.size() >= most_) Forget(now);
    while (!keys_.empty() && keys_.size() >= most_) keys_.erase(keys_.begin());
  }
  Key& k = keys_[key];
  ++k.untold[reason];
  if (k.ever_logged && now - k.logged < interval_) return std::nullopt;
  Line line{std::exchange(k.untold, {}), std::nullopt};
  if (k.ever_logged) line.since = now - k.logged;
  k.logged = now;
  k.ever_logged = true;
  return line;
}

void RefusalLog::Forget(HubTime now) {
  std::erase_if(keys_, [&](const auto& entry) {
    return entry.second.untold.empty() && now - entry.second.logged >= interval_;
  });
}

}  // namespace quilmo::hub
