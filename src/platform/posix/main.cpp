// Program edge: failures become a line on stderr and an exit code.
#include "platform/main.h"

#include <cstdio>
#include <exception>

namespace quilmo::platform {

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
