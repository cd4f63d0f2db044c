// Program edge: failures become a line on stderr and an exit code.
#include "platform/main.h"

#include <exception>
#include <string>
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
    if (e.what()[0] != '\0')
      WriteStd(StdStream::kErr, std::string(program) + ": " + e.what() + "\n");
    return e.code();
  } catch (const std::exception& e) {
    WriteStd(StdStream::kErr, std::string(program) + ": " + e.what() + "\n");
    return 1;
  }
}

int RunProgram(int& argc, char**& argv, const char* program, std::string_view usage,
               const std::function<int()>& body) {
  UseUtf8Arguments(argc, argv);
  if (WantsHelp(argc, argv)) {
    WriteStd(StdStream::kOut, usage);
    return 0;
  }
  return RunMain(program, body);
}

}  // namespace quilmo::platform
