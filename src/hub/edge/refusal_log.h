// The refusals at a server's door as the operator's log tells them: each key (an address, an
// origin) at most once per interval, with what was refused since its last line counted, so
// that a client that knocks every moment neither floods the log nor goes untold. The agent
// server and the HTTP server both keep one; each words its own lines.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "hub/edge/clock.h"

namespace quilmo::hub {

class RefusalLog {
 public:
  // What a line tells of its key: each reason with how often it was refused for it since the
  // key's last line (this refusal included), and how long ago that line was (none for the
  // key's first line, or the first since it was forgotten).
  struct Line {
    std::map<std::string, int> reasons;
    std::optional<HubDuration> since;
  };

  // At most one line per `interval` and key; `most_keys` keys are remembered, the oldest
  // by key order going first when a new one needs room.
  RefusalLog(HubDuration interval, size_t most_keys) : interval_(interval), most_(most_keys) {}

  // Counts a refusal of `key` for `reason` at `now`: the line to log when one is due.
  std::optional<Line> Note(const std::string& key, const std::string& reason, HubTime now);
  // Forgets the keys whose last line is an interval old and that have nothing untold: their
  // next refusal is told at once all the same.
  void Forget(HubTime now);
  size_t size() const { return keys_.size(); }

 private:
  struct Key {
    HubTime logged;
    bool ever_logged = false;
    std::map<std::string, int> untold;
  };
  const HubDuration interval_;
  const size_t most_;
  std::map<std::string, Key> keys_;
};

}  // namespace quilmo::hub
