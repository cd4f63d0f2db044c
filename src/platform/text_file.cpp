// Writing the programs' own text files.
#include "platform/text_file.h"

#include "platform/codepage.h"
#include "platform/fs.h"

namespace quilmo::platform {

// Joins the lines in memory as UTF-8 and converts them once; {"a", ""} gives "a\r\n\r\n".
std::string TextFileBytes(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return platform::Utf8ToAnsi(text);
}

void WriteTextFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  // The bytes are complete before the replace starts, so a throw while building them leaves the
  // old file.
  platform::ReplaceFileDurably(file, TextFileBytes(lines));
}

}  // namespace quilmo::platform
