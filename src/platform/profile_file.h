// INI files (schedule.conf, db.ini) with the Windows profile-file rules of ProfileText, in
// the system code page, written durably.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/profile_text.h"
#include "platform/fs.h"

namespace quilmo::platform {

// The failure of a profile-file write: what() is the writer's fixed text "In <file> kann nicht
// geschrieben werden"; reason() the system's words for why, empty where it gave none.
class ProfileWriteError : public std::runtime_error {
 public:
  ProfileWriteError(const std::string& what, std::string reason)
      : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// One INI file. Reads come from the file as it was when first read (or last written
// through this object). Every write changes one key of the file as it is on disk and
// replaces the file durably and whole (temporary file, flush, rename), so a crash leaves the
// old or the new file, never a part; the file is read afresh for it unless it is unchanged
// (same identity, size and modification time) since this object read or wrote it. A missing
// file reads as empty and is created by a write; a file that is there but cannot be read
// makes every read throw std::runtime_error (UnreadableConfMessage).
class TIniFile {
 public:
  explicit TIniFile(std::filesystem::path file) : file_(std::move(file)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value);
  // A decimal integer with optional sign, or hexadecimal with "0x" (longer than two
  // characters) or "$"; anything else, or a value outside 32 bits, gives `default_value`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value);
  std::vector<std::string> ReadSections();

  // Throws ProfileWriteError("In <file> kann nicht geschrieben werden", with the system's
  // reason) on failure; the file is then unchanged.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Several keys in one replace of the file: all of them are written, or none.
  using Entry = ProfileText::Change;
  void WriteStrings(const std::vector<Entry>& entries);

 private:
  const ProfileText& Text();

  std::filesystem::path file_;
  std::optional<ProfileText> text_;
  std::optional<platform::FileStamp> stamp_;  // the file's when text_ was read or written
};

// The integer reading rule of TIniFile::ReadInteger; nullopt when `text` is no integer.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

}  // namespace quilmo::platform
