// Program edge: failures become a line on stderr and an exit code.
#include "platform/main.h"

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
