// Operator log: one line per event on stderr, which the service manager keeps.
#pragma once

#include <string_view>

namespace quilmo::platform {

// Writes `line` and a line end to stderr in one piece, so lines of threads never mix.
void LogLine(std::string_view line);

// The same for a failure the operator should see: in a Windows service run an error entry of
// the event log instead of an information.
void LogErrorLine(std::string_view line);

}  // namespace quilmo::platform
