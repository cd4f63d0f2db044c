// The local wall clock.
#pragma once

#include "common/date_time.h"

namespace quilmo::platform {

// The local date and time, to the millisecond.
TDateTime NowLocal();

}  // namespace quilmo::platform
