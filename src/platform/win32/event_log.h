// Windows: where a service's log lines go while no console is there to read them.
#pragma once

#include <string>
#include <string_view>

namespace quilmo::platform::win32 {

// From now on LogLine writes to the system's event log under `source` (a service run).
void UseEventLog(const std::string& source);

// An error entry in the event log (of `source` when no source is in use yet).
void ReportErrorEvent(const std::string& source, std::string_view text);

}  // namespace quilmo::platform::win32
