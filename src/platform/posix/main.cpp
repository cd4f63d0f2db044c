// POSIX process limits and signals.
#include "platform/main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace quilmo::platform {

// argv is the bytes the caller gave, which on this system are UTF-8 text.
void UseUtf8Arguments(int& /*argc*/, char**& /*argv*/) {}

std::optional<std::string> RawCommandLine() { return std::nullopt; }

void WriteStd(StdStream stream, std::string_view utf8) {
  FILE* out = stream == StdStream::kOut ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fflush(out);
}

void RaiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void EndProcessNow(int exit_code) {
  std::fflush(stdout);
  ::_exit(exit_code);
}

void IgnoreBrokenPipe() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quilmo::platform
