// Local time to UTC on top of the system's UTC to local conversion, so that both systems
// resolve the repeated and the skipped hour alike.
#include "platform/clock.h"

#include <algorithm>
#include <vector>

namespace quilmo::platform {
namespace {

// 1 January 1970 in the date-time's milliseconds.
int64_t EpochMs() { return DateTimeToMilliseconds(TDateTime{25569.0}); }

// The local wall-clock reading of `utc_ms`, in the date-time's milliseconds.
int64_t LocalMsAt(int64_t utc_ms) { return DateTimeToMilliseconds(UtcToLocal(utc_ms)); }

}  // namespace

int64_t LocalToUtc(TDateTime local) {
  const int64_t wanted = DateTimeToMilliseconds(local);
  const int64_t as_utc = wanted - EpochMs();  // the reading taken as UTC
  constexpr int64_t kDay = kMSecsPerDay;
  // The offsets in force a day around the reading cover both sides of any change.
  std::vector<int64_t> candidates;
  for (const int64_t probe : {as_utc - kDay, as_utc, as_utc + kDay}) {
    candidates.push_back(as_utc - (LocalMsAt(probe) - EpochMs() - probe));
  }
  std::sort(candidates.begin(), candidates.end());
  for (const int64_t u : candidates) {
    if (LocalMsAt(u) == wanted) return u;  // the earliest instant that reads so
  }
  // A skipped reading: the first instant that reads later, which is the change itself.
  int64_t low = candidates.front();
  int64_t high = candidates.back();
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (LocalMsAt(mid) > wanted) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace quilmo::platform
