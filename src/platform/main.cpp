// Program edge: failures become a line on stderr and an exit code.
#include "platform/main.h"

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/exit_error.h"

namespace quilmo::platform {

// Carries a program from its raw arguments to its exit code. RunProgram converts the arguments to
// UTF-8 before anything compares them, answers help and then version itself, and passes everything
// else to RunMain. RunMain calls the body and turns an exception derived from std::exception into
// a line on stderr and a code.
const char* BuildVersion() { return QUILMO_VERSION; }

namespace {

// Compares whole arguments, from index 1 to leave out the program name. A match counts at any
// position, even behind other options.
bool HasArgument(int argc, char** argv, std::initializer_list<std::string_view> names) {
  for (int i = 1; i < argc; ++i) {
    for (const std::string_view name : names) {
      if (argv[i] == name) return true;
    }
  }
  return false;
}

}  // namespace

bool WantsHelp(int argc, char** argv) { return HasArgument(argc, argv, {"--help", "-h", "/?"}); }

int RunMain(const char* program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const ExitError& e) {
    // An ExitError with an empty message ends the program silently, with its code alone.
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
  if (HasArgument(argc, argv, {"--version", "/VERSION"})) {
    WriteStd(StdStream::kOut, std::string(program) + " " + QUILMO_VERSION + "\n");
    return 0;
  }
  return RunMain(program, body);
}

}  // namespace quilmo::platform
