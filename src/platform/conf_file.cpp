// Name=value configuration lookup, read afresh for every key.
#include "platform/conf_file.h"

#include <algorithm>
#include <stdexcept>

#include "common/text_codec.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace quilmo::platform {
namespace {

// Looks a key up by walking the text line by line until a callback returns true. GetConfValue
// reads and decodes the file, ConfValueInText tests each line by the rule of `flavor`, and the
// first match ends the walk, even when its value is empty.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      fn(text.substr(pos));
      return;
    }
    if (fn(text.substr(pos, end - pos))) return;
    // CR LF counts as one line end: in "a\r\nb" `end` is 1 and the next line starts at 3.
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
}

// Inner quotes go too: `"a"b"` becomes `ab`.
std::string WithoutQuotes(std::string_view value) {
  std::string out(value);
  out.erase(std::remove(out.begin(), out.end(), '"'), out.end());
  return out;
}

}  // namespace

std::string ConfValueInText(std::string_view text, std::string_view key, ConfFlavor flavor) {
  std::string result;
  ForEachLine(text, [&](std::string_view line) {
    if (flavor == ConfFlavor::kTrimmedLines) {
      line = TrimControl(line);
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos || !EqualsIgnoreCase(line.substr(0, eq), key)) return false;
      result = WithoutQuotes(line.substr(eq + 1));
      return true;
    }
    // The size test comes first, as it keeps the index at `key.size()` inside the line. For key
    // "Port", "Port=80" gives "80" and "Ports=80" is passed over.
    if (line.size() <= key.size() || line[key.size()] != '=' || !StartsWithIgnoreCase(line, key)) {
      return false;
    }
    result = WithoutQuotes(line.substr(key.size() + 1));
    return true;
  });
  return result;
}

std::optional<std::string> UnreadableConfMessage(const std::filesystem::path& file) {
  const std::optional<std::string> reason = platform::UnreadableFileReason(file);
  if (!reason) return std::nullopt;
  return platform::PathToUtf8(file) + " ist vorhanden, kann aber nicht gelesen werden (" + *reason +
         "). Bitte die Datei für das Programm lesbar machen (ihre Rechte richten oder eine Datei "
         "an ihre Stelle setzen); als leer oder mit Voreinstellungen wird sie nicht gelesen.";
}

std::string ReadConfValue(const std::filesystem::path& file, std::string_view key,
                          ConfFlavor flavor) {
  const auto bytes = platform::ReadFileBytes(file);
  if (!bytes) {
    if (auto message = UnreadableConfMessage(file)) throw std::runtime_error(*message);
    return {};
  }
  return ConfValueInText(platform::DecodeTextBytes(*bytes), key, flavor);
}

std::string GetConfValue(const std::filesystem::path& file, std::string_view key,
                         ConfFlavor flavor) noexcept {
  try {
    const auto bytes = platform::ReadFileBytes(file);
    if (!bytes) return {};
    return ConfValueInText(platform::DecodeTextBytes(*bytes), key, flavor);
  } catch (...) {
    // Failures while reading or decoding end here, since leaving a noexcept function by exception
    // would terminate the program.
    return {};
  }
}

}  // namespace quilmo::platform
