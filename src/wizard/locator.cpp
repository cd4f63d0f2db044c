// Locating the web stack and the page helpers.
#include "wizard/locator.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "common/text_codec.h"
#include "platform/app_paths.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace quilmo::wizard {

namespace {

// "a", "b", "c" joined with the system's separator: "a/b/c", or "a\b\c" on Windows.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (const auto part : parts) {
    if (!first) text.push_back(platform::kPathSeparator);
    first = false;
    text += part;
  }
  return text;
}

bool IsDirectory(const std::string& dir) {
  return platform::DirectoryExists(platform::PathFromUtf8(dir));
}

}  // namespace

std::string ConfigDir() {
  // Relative to the current directory, so the same program can pick a different stack when started
  // from elsewhere.
  const std::string relative = Joined({"..", "htdocs", "config"});
  if (IsDirectory(relative)) return relative;
  const std::string root = platform::ReadAppPath(kAppName);
  // The leading empty part makes Joined begin with a separator, so root is expected without one at
  // its end. The test looks at files/templates, while the path returned is htdocs/config, whose
  // own existence is not checked.
  if (IsDirectory(root + Joined({"", "files", "templates"}))) {
    return root + Joined({"", "htdocs", "config"});
  }
  return root;
}

std::string TemplateDir() {
  const std::string root = platform::ReadAppPath(kAppName);
  const std::string templates = root + Joined({"", "files", "templates"});
  return IsDirectory(templates) ? templates : "";
}

std::string FormDisplayName(const std::string& file_name) {
  const size_t underscore = file_name.find('_');
  // "12_Brief_A.fr3" gives "Brief_A.fr3": later underscores and the extension stay. A name ending
  // in its only underscore gives an empty text.
  return underscore == std::string::npos ? file_name : file_name.substr(underscore + 1);
}

std::vector<std::string> FormFiles(const std::string& dir) {
  // TemplateDir answers an empty string when it finds no templates; passed on to here, that
  // becomes an error instead of an empty list.
  if (dir.empty()) throw std::runtime_error("Pfad ist leer");
  std::vector<std::string> files;
  const std::filesystem::path folder = platform::PathFromUtf8(dir);
  for (const auto& name : platform::ListDirectory(folder)) {
    // The name is tested first, so the disk is asked only about matching entries. A directory
    // called "alt.fr3" passes the first test and is dropped by the second.
    if (FoldCase(name).ends_with(".fr3") &&
        platform::FileExists(folder / platform::PathFromUtf8(name))) {
      files.push_back(name);
    }
  }
  return files;
}

int64_t RoundedMegabytes(int64_t bytes) {
  constexpr int64_t kMega = 1'000'000;
  int64_t whole = bytes / kMega;
  const int64_t rest = bytes % kMega;
  // 2'500'000 is a tie with an even whole part and stays 2, 3'500'000 becomes 4, and 2'500'001 is
  // past the half and becomes 3. This holds for counts from zero up; a negative remainder would
  // never round.
  if (rest * 2 > kMega || (rest * 2 == kMega && whole % 2 != 0)) ++whole;
  return whole;
}

std::string ProgressText(int64_t count, int64_t total) {
  return std::to_string(RoundedMegabytes(count)) + " MB von " +
         std::to_string(RoundedMegabytes(total)) + " MB geladen...";
}

}  // namespace quilmo::wizard
