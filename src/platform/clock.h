// The wall clock, local time and the system's time zone.
#pragma once

#include <cstdint>

#include "common/date_time.h"

namespace quilmo::platform {

// The local date and time, to the millisecond.
TDateTime NowLocal();

// The wall clock as milliseconds since 1 January 1970 00:00 UTC.
int64_t NowUtcMs();

// The local date-time, in the system's time zone with its daylight-saving rules, of the
// instant `utc_ms` (milliseconds since 1970 UTC).
TDateTime UtcToLocal(int64_t utc_ms);

// The instant (milliseconds since 1970 UTC) that the local date-time `local` names. In the
// hour that the change back to standard time repeats, the earlier of the two instants; a
// time that the change to daylight-saving time skips names the moment of the change.
int64_t LocalToUtc(TDateTime local);

}  // namespace quilmo::platform
