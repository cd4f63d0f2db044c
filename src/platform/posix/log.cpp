// POSIX: one write(2) per log line.
#include "platform/log.h"

#include <unistd.h>

#include <string>

namespace quilmo::platform {

void LogLine(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// The service manager's journal keeps stderr; a failure is a line like any other there.
void LogErrorLine(std::string_view line) { LogLine(line); }

}  // namespace quilmo::platform
