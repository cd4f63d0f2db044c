// Identifier check over UTF-8 text.
#include "common/identifier.h"

#include "common/text_codec.h"

namespace quilmo {
namespace {

// Checks a name one code point at a time: IsValidIdent converts the text to UTF-16, joins
// surrogate pairs and asks IsLetter, which tests fixed ranges. The UTF-8 check comes first so that
// the conversion gets well-formed text. Code points above 0xFFFF lie outside the ranges and are
// refused.
bool IsLetter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  return (c <= 0x24F) ||  // Latin-1 and Latin Extended
         (c >= 0x370 && c <= 0x3FF && c != 0x375 && c != 0x37E && c != 0x384 && c != 0x385 &&
          c != 0x387) ||  // Greek
         (c >= 0x400 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x52F) ||    // Cyrillic
         (c >= 0x5D0 && c <= 0x5EA) ||    // Hebrew
         (c >= 0x620 && c <= 0x64A) ||    // Arabic
         (c >= 0x1E00 && c <= 0x1FFF) ||  // Latin and Greek extended
         (c >= 0x3040 && c <= 0x30FF) ||  // Kana
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK
         (c >= 0xAC00 && c <= 0xD7A3);    // Hangul
}

}  // namespace

bool IsValidIdent(std::string_view utf8) {
  if (utf8.empty() || !IsValidUtf8(utf8)) return false;
  const std::u16string units = Utf8ToUtf16(utf8);
  bool first = true;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    // Only ASCII digits count, and not in first place: "a1" passes, "1a" fails.
    const bool ok = c == '_' || IsLetter(c) || (!first && c >= '0' && c <= '9');
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace quilmo
