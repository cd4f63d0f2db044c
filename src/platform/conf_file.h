// Lookup in the services' name=value configuration files (Kivo2.conf, Chronel.conf).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quilmo::platform {

enum class ConfFlavor {
  // The hub's reader: every line is trimmed first; the key is the text before the line's
  // first "=", compared without regard to case.
  kTrimmedLines,
  // The scheduler's reader: lines are taken as they are; a line matches when its leading
  // characters equal the key without regard to case and the next character is "=".
  kKeyPrefix,
};

// The value of `key` in the configuration text `text` (UTF-8): the rest of the first
// matching line after the "=", with every double quote removed; empty when no line
// matches. Lines end at CR LF, LF or CR.
std::string ConfValueInText(std::string_view text, std::string_view key, ConfFlavor flavor);

// Reads `file` afresh and looks `key` up in it. A UTF-8 or UTF-16 byte-order mark selects
// that encoding, otherwise the system code page. Empty when the file cannot be read.
// Never throws.
std::string GetConfValue(const std::filesystem::path& file, std::string_view key,
                         ConfFlavor flavor) noexcept;

// As GetConfValue, but a file that is there and cannot be read throws std::runtime_error
// with UnreadableConfMessage: its keys are not taken as empty.
std::string ReadConfValue(const std::filesystem::path& file, std::string_view key,
                          ConfFlavor flavor);

// The one line that refuses a configuration or schedule file that is there but cannot be read:
// "<file> ist vorhanden, kann aber nicht gelesen werden (<reason>). ...". nullopt when the
// file is missing (its keys then read as empty) or can be read.
std::optional<std::string> UnreadableConfMessage(const std::filesystem::path& file);

}  // namespace quilmo::platform
