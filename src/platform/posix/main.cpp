// Program edge: failures become a line on stderr and an exit code.
#include "platform/main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

namespace quilmo::platform {

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") return true;
  }
  return false;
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

int RunMain(const char* program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const ExitError& e) {
    if (e.what()[0] != '\0') std::fprintf(stderr, "%s: %s\n", program, e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

}  // namespace quilmo::platform
