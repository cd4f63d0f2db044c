// Profile files (INI) read and written durably.
#include "platform/profile_file.h"

#include <stdexcept>
#include <system_error>

#include "common/number.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace quilmo::platform {

std::optional<int32_t> ParseProfileInteger(std::string_view text) { return TryStrToInt(text); }

const ProfileText& TIniFile::Text() {
  if (!text_) {
    // The stamp before the bytes: a change in between makes the next write read afresh.
    stamp_ = platform::StampOf(file_);
    text_.emplace(platform::ReadFileBytes(file_).value_or(std::string()),
                  platform::SystemCodePage());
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
  try {
    const auto stamp = platform::StampOf(file_);
    if (!text_ || !stamp || stamp != stamp_) {
      auto bytes = platform::ReadFileBytes(file_);
      // Only a missing file starts empty; an unreadable one must not be overwritten.
      if (!bytes && std::filesystem::exists(file_)) throw std::runtime_error("unreadable");
      text_.emplace(bytes.value_or(std::string()), platform::SystemCodePage());
    }
    text_->Write(section, key, value);
    platform::ReplaceFileDurably(file_, text_->Bytes());
    stamp_ = platform::StampOf(file_);
  } catch (const std::exception& e) {
    // What is on disk is unknown now: the next read or write reads the file afresh.
    text_.reset();
    stamp_.reset();
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    throw ProfileWriteError("In " + platform::PathToUtf8(file_) + " kann nicht geschrieben werden",
                            system != nullptr ? ErrorCodeText(system->code()) : "");
  }
}

}  // namespace quilmo::platform
