// GetConfValue on arbitrary files: decoding by byte-order mark, then both lookup flavours.
#include <cstdint>
#include <string>

#include "common/text_codec.h"
#include "fuzz_check.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"

// Decodes the input to text once, then looks up each key in that text under both flavours. Broken
// UTF-8 in the text, or a quote or line break in a value, aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = platform::DecodeTextBytes(bytes);
  FUZZ_CHECK(IsValidUtf8(text));
  // The empty key tries a lookup that has no characters to match on.
  for (const char* key : {"tcpport", "ssl", "password", "servicename", "ServicenamePrefix", ""}) {
    for (const auto flavor :
         {platform::ConfFlavor::kTrimmedLines, platform::ConfFlavor::kKeyPrefix}) {
      const std::string value = platform::ConfValueInText(text, key, flavor);
      FUZZ_CHECK(value.find('"') == std::string::npos);
      FUZZ_CHECK(value.find('\n') == std::string::npos && value.find('\r') == std::string::npos);
    }
  }
  return 0;
}
