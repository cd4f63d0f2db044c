// Profile files (INI) read and written durably.
#include "platform/profile_file.h"

#include <stdexcept>
#include <system_error>

#include "common/number.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace quilmo::platform {

std::optional<int32_t> ParseProfileInteger(std::string_view text) { return TryStrToInt(text); }

const ProfileText& TIniFile::Text() {
  if (!text_) {
    // The stamp before the bytes: a change in between makes the next write read afresh.
    stamp_ = platform::StampOf(file_);
    auto bytes = platform::ReadFileBytes(file_);
    if (!bytes) {
      // Only a missing file reads as empty.
      if (auto message = UnreadableConfMessage(file_)) throw std::runtime_error(*message);
    }
    text_.emplace(bytes.value_or(std::string()), platform::SystemCodePage());
  }
  return *text_;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view default_value) {
  return Text().Read(section, key).value_or(std::string(default_value));
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t default_value) {
  const auto text = Text().Read(section, key);
  if (!text) return default_value;
  return ParseProfileInteger(*text).value_or(default_value);
}

std::vector<std::string> TIniFile::ReadSections() { return Text().SectionNames(); }

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  WriteStrings({{std::string(section), std::string(key), std::string(value)}});
}

void TIniFile::WriteStrings(const std::vector<Entry>& entries) {
  try {
    const auto stamp = platform::StampOf(file_);
    if (!text_ || !stamp || stamp != stamp_) {
      auto bytes = platform::ReadFileBytes(file_);
      // Only a missing file starts empty; an unreadable one must not be overwritten.
      if (!bytes) {
        if (auto reason = platform::UnreadableFileReason(file_)) throw std::runtime_error(*reason);
      }
      text_.emplace(bytes.value_or(std::string()), platform::SystemCodePage());
    }
    text_->WriteMany(entries);
    platform::ReplaceFileDurably(file_, text_->Bytes());
    stamp_ = platform::StampOf(file_);
  } catch (const std::exception& e) {
    // What is on disk is unknown now: the next read or write reads the file afresh.
    text_.reset();
    stamp_.reset();
    // The reason without the file's name, which the message names already; a refusal that
    // says more than the system's reason (a planted link) is kept whole.
    std::string reason = e.what();
    const std::string named =
        "Datei \"" + platform::PathToUtf8(file_) + "\" kann nicht geschrieben werden: ";
    if (reason.starts_with(named)) reason.erase(0, named.size());
    throw ProfileWriteError("In " + platform::PathToUtf8(file_) + " kann nicht geschrieben werden",
                            reason);
  }
}

}  // namespace quilmo::platform
