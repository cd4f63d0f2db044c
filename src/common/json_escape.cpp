// JSON string escaping for the command frames sent to device agents.
#include "common/json_escape.h"

#include "common/text_codec.h"

namespace quilmo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnit(std::string& out, char16_t unit) {
  out.append("\\u");
  out.push_back(kHex[(unit >> 12) & 0xF]);
  out.push_back(kHex[(unit >> 8) & 0xF]);
  out.push_back(kHex[(unit >> 4) & 0xF]);
  out.push_back(kHex[unit & 0xF]);
}

// Appends the ASCII character `ch` as a JSON string holds it: '"', '\\' and the characters
// below 32 escaped (the short forms where JSON has them), every other one as it is.
void AppendAscii(std::string& out, unsigned char ch) {
  switch (ch) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\f':
      out.append("\\f");
      break;
    case '\r':
      out.append("\\r");
      break;
    default:
      if (ch < 0x20) {
        AppendUnit(out, ch);
      } else {
        out.push_back(static_cast<char>(ch));
      }
  }
}

}  // namespace

std::string JsonEscapeAscii(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto ch = static_cast<unsigned char>(utf8[pos]);
    if (ch >= 0x80) {
      // Escape the whole run of non-ASCII bytes through its UTF-16 form.
      size_t end = pos;
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
      for (const char16_t unit : Utf8ToUtf16(utf8.substr(pos, end - pos))) AppendUnit(out, unit);
      pos = end;
      continue;
    }
    if (ch == '/') {
      // JSON allows '/' both plain and escaped; JsonEscapeText leaves it plain.
      out.append("\\/");
    } else {
      AppendAscii(out, ch);
    }
    ++pos;
  }
  return out;
}

std::string JsonEscapeText(std::string_view utf8) {
  // With the text made valid first, the loop can copy bytes from 0x80 up without looking at them.
  const std::string valid = IsValidUtf8(utf8) ? std::string(utf8) : SanitizeUtf8(utf8);
  std::string out;
  out.reserve(valid.size() + 8);
  for (const char c : valid) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch >= 0x80) {
      out.push_back(c);  // UTF-8 stays as it is
    } else {
      AppendAscii(out, ch);
    }
  }
  return out;
}

// Returns false at a cut-off or unknown escape and then leaves `utf8` as it was, because the
// result is built in `out` and moved over at the end.
bool JsonUnescape(std::string_view escaped, std::string& utf8) {
  std::u16string units;
  std::string out;
  // Converts the gathered units as one run, so that a surrogate pair written as two escapes
  // becomes one character. Each unit is laid out low byte first to match big_endian=false.
  auto flush_units = [&] {
    if (units.empty()) return;
    std::string bytes;
    for (const char16_t u : units) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    out += Utf16ToUtf8(bytes, /*big_endian=*/false);
    units.clear();
  };
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\') {
      flush_units();
      out.push_back(c);
      continue;
    }
    if (++i >= escaped.size()) return false;
    const char e = escaped[i];
    if (e == 'u') {
      // `i` stands on the 'u', so the five characters are the 'u' and its digits.
      if (escaped.size() - i < 5) return false;  // \u needs four hex digits
      int v = 0;
      for (int k = 1; k <= 4; ++k) {
        const int h = hex(escaped[i + k]);
        if (h < 0) return false;
        v = v * 16 + h;
      }
      units.push_back(static_cast<char16_t>(v));
      // Moves to the last digit; the loop's own ++i steps past it.
      i += 4;
      continue;
    }
    flush_units();
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return false;
    }
  }
  flush_units();
  utf8 = std::move(out);
  return true;
}

}  // namespace quilmo
