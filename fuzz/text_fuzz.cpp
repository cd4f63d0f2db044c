// The small parsers: Base64, JSON string escapes, date-times, integers and UTF-8.
#include <cstdint>
#include <string>

#include "common/base64.h"
#include "common/date_time.h"
#include "common/json_escape.h"
#include "common/number.h"
#include "common/text_codec.h"
#include "fuzz_check.h"

// Gives the same input to each parser in turn. Whatever a parser accepts must survive being
// written out and parsed again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = Base64Decode(text);
  // The round trip starts from the decoded bytes, because decoding skips foreign characters and
  // the input itself need not come back.
  FUZZ_CHECK(Base64Decode(Base64Encode(decoded)) == decoded);
  FUZZ_CHECK(Base64Decode(Base64EncodeLines(decoded)) == decoded);

  std::string unescaped;
  if (JsonUnescape(text, unescaped)) {
    std::string again;
    FUZZ_CHECK(JsonUnescape(JsonEscapeAscii(unescaped), again));
    // JsonUnescape copies raw bytes unchecked, so the comparison is with the sanitized text.
    FUZZ_CHECK(again == SanitizeUtf8(unescaped));
  }
  if (const auto dt = StrToDateTime(text)) {
    const auto back = StrToDateTime(FormatDateTimeGerman(*dt));
    FUZZ_CHECK(back.has_value());
    // The German form carries no milliseconds, so whole seconds are compared.
    FUZZ_CHECK(DateTimeToMilliseconds(*back) / 1000 == DateTimeToMilliseconds(*dt) / 1000);
  }
  if (const auto n = TryStrToInt(text)) FUZZ_CHECK(TryStrToInt(std::to_string(*n)) == n);
  FUZZ_CHECK(IsValidUtf8(SanitizeUtf8(text)));
  Utf8ToUtf16(text);
  return 0;
}
