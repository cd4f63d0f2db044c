// Scanvo's command line: splitting with quotes anywhere, the argument list and its lookups.
#include <cstdint>
#include <string>

#include "common/command_line.h"
#include "fuzz_check.h"
#include "scan/parameter_list.h"

// Splits the input into arguments, builds the parameter list from them and looks up fixed keys and
// one key taken from the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto args = SplitCommandLine(line);
  for (const auto& arg : args) FUZZ_CHECK(arg.find('"') == std::string::npos);
  const scan::TParameterList list(args);
  for (const auto& entry : list.entries()) FUZZ_CHECK(entry.find('=') != std::string::npos);
  for (const char* key :
       {"format", "filename", "outfile", "defaultScanner", "dpi", "quality", "barcode"}) {
    list.Value(key);
  }
  // Uses the first argument up to its '=' as the key; without a '=', find gives npos and the whole
  // argument is the key.
  if (!args.empty()) list.Value(args.front().substr(0, args.front().find('=')));
  scan::HasHiddenSwitch(args);
  return 0;
}
