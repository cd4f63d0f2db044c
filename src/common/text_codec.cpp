// Encoding conversions and name comparison rules shared by all programs.
#include "common/text_codec.h"

#include <array>
#include <cstdint>

namespace quilmo {
namespace {

// Converts text between UTF-8, UTF-16 and Windows-1252, and compares names without regard to case.
// UTF-8 input goes through one strict decoder, whose zero length marks an ill-formed byte; each
// caller decides whether to reject, replace or keep it. Conversions to UTF-8 build their
// multi-byte output with one shared encoder, and the way to Windows-1252 leads through UTF-16. The
// code-page object bundles both 8-bit directions as a pair of functions, choosing UTF-8 or
// Windows-1252 by whether the bytes are valid UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

// Writes the shortest form and checks nothing, so callers must keep surrogates and values above
// 0x10FFFF out. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at `pos`; returns its length in bytes, or 0 when the
// sequence there is ill-formed (the caller then skips one byte).
size_t DecodeOne(std::string_view s, size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed; this also keeps the loop below inside
  // the view.
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are no
  // characters in UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The 32 characters that Windows-1252 puts at 0x80..0x9F (0 = unassigned).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t FoldCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1 letters
  if (c >= 0x100 && c <= 0x17F) {                            // Latin Extended-A pairs
    // In these two ranges the capital is the odd code point (0x139 folds to 0x13A); in the rest of
    // the block it is the even one (0x100 folds to 0x101).
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    // These have no partner next to them in the block, so the even/odd rule would pair them with
    // an unrelated letter.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek capitals
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic basic
  if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic extensions
  return c;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  char32_t cp;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t len = DecodeOne(bytes, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t len = DecodeOne(bytes, pos, cp);
    if (len == 0) {
      AppendUtf8(out, kReplacement);
      // Only one byte is skipped, so decoding resumes at the next possible start; a cut-off E2 82
      // yields two replacement characters.
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      const char16_t mapped = kCp1252High[b - 0x80];
      AppendUtf8(out, mapped != 0 ? mapped : kReplacement);
    } else {
      // From 0xA0 on, the byte value is the code point: 0xE4 becomes U+00E4, written as C3 A4.
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Works per UTF-16 unit, so a character above U+FFFF becomes two question marks, one for each
  // surrogate.
  for (const char16_t unit : Utf8ToUtf16(utf8)) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    char mapped = '?';
    for (int b = 0; b < 0x20; ++b) {
      // The table's zero entries can't match here, since a unit of 0 was already copied by the
      // branch above.
      if (kCp1252High[b] == unit) mapped = static_cast<char>(0x80 + b);
    }
    out.push_back(mapped);
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](size_t i) -> char16_t {
    const auto lo = static_cast<unsigned char>(bytes[i + (big_endian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(bytes[i + (big_endian ? 0 : 1)]);
    return static_cast<char16_t>(lo | (hi << 8));
  };
  const size_t units = bytes.size() / 2;
  for (size_t u = 0; u < units; ++u) {
    const char16_t w = unit_at(u * 2);
    if (w >= 0xD800 && w <= 0xDBFF && u + 1 < units) {
      const char16_t w2 = unit_at((u + 1) * 2);
      if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((char32_t(w) - 0xD800) << 10) + (w2 - 0xDC00));
        ++u;
        continue;
      }
    }
    // An unpaired surrogate is replaced alone; the unit after it has not been consumed and is read
    // in the next round.
    AppendUtf8(out, (w >= 0xD800 && w <= 0xDFFF) ? kReplacement : char32_t(w));
  }
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  char32_t cp;
  for (size_t pos = 0; pos < utf8.size();) {
    size_t len = DecodeOne(utf8, pos, cp);
    if (len == 0) {
      cp = kReplacement;
      len = 1;
    }
    pos += len;
    if (cp >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 leaves 0xF600, split into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

const CodePage& Utf8OrCp1252() {
  static constexpr CodePage kCodePage{
      [](std::string_view bytes) {
        return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
      },
      [](std::string_view utf8, std::string_view file_bytes) {
        // The file's existing bytes decide: an empty or pure ASCII file counts as valid UTF-8, so
        // new text is then written as UTF-8.
        return IsValidUtf8(file_bytes) ? std::string(utf8) : Utf8ToCp1252(utf8);
      }};
  return kCodePage;
}

std::string DecodeTextBytes(std::string_view bytes, const CodePage& code_page) {
  // The marks must be tested before validity: EF BB BF is itself valid UTF-8 and would otherwise
  // stay in the result as U+FEFF.
  if (bytes.starts_with("\xEF\xBB\xBF")) return SanitizeUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return Utf16ToUtf8(bytes.substr(2), /*big_endian=*/false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16ToUtf8(bytes.substr(2), /*big_endian=*/true);
  // Text that is valid UTF-8 is taken as UTF-8 (editors save so without a mark); ASCII
  // reads the same in every code page.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return code_page.to_utf8(bytes);
}

// Returns a view into the caller's text, which must outlive it. Bytes are compared unsigned, so
// those from 0x80 up are not taken for blanks.
std::string_view TrimControl(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string FoldCase(std::string_view utf8) {
  // ASCII, the common case, folds byte by byte; the rest from its first other byte on.
  std::string out(utf8);
  size_t pos = 0;
  for (; pos < out.size() && static_cast<unsigned char>(out[pos]) < 0x80; ++pos) {
    if (out[pos] >= 'A' && out[pos] <= 'Z') out[pos] = static_cast<char>(out[pos] + 32);
  }
  if (pos == out.size()) return out;
  // Drops the copied tail from the first non-ASCII byte on; the loop appends it again, folded,
  // from the input.
  out.resize(pos);
  char32_t cp;
  while (pos < utf8.size()) {
    const size_t len = DecodeOne(utf8, pos, cp);
    if (len == 0) {
      // An ill-formed byte is kept rather than replaced, so names differing only in such bytes
      // stay different.
      out.push_back(utf8[pos++]);
      continue;
    }
    const char32_t folded = FoldCodePoint(cp);
    // Every fold above keeps the UTF-8 length: it stays inside one 2-byte or 1-byte range.
    if (folded == cp) {
      out.append(utf8.substr(pos, len));
    } else {
      AppendUtf8(out, folded);
    }
    pos += len;
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Comparing sizes first is valid only because folding keeps the byte length; a fold that changed
  // it would make equal names fail here.
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         FoldCase(text.substr(0, prefix.size())) == FoldCase(prefix);
}

}  // namespace quilmo
