// db.ini as the wizard reads it: its keys, the comparisons made on them, and the quoted
// rewrite of the device setting.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/codepage.h"
#include "platform/profile_file.h"

// Parses the input as a profile in the system code page, reads six settings, then writes one
// setting twice and reads it back each time. The reads come first so that they see the input
// before any write has changed it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  ProfileText ini(std::string(reinterpret_cast<const char*>(data), size),
                  platform::SystemCodePage());
  for (const auto& [section, key] : {std::pair{"dataapi", "user"},
                                     {"dataapi", "pwd"},
                                     {"dataapi", "url"},
                                     {"dataapi", "standalone"},
                                     {"hubroot", "rooturl"},
                                     {"devices", "defaultscanner"}}) {
    const std::string value = ini.Read(section, key).value_or("");
    (void)(value == "true");
  }
  // Written in quotes, the value must read back without them.
  ini.Write("devices", "defaultscanner", "\"zarvellink\"");
  FUZZ_CHECK(ini.Read("devices", "defaultscanner") == "zarvellink");
  // An empty value must read back as present: nullopt would not compare equal to "".
  ini.Write("devices", "defaultscanner", "");
  FUZZ_CHECK(ini.Read("devices", "defaultscanner") == "");
  return 0;
}
