// Locating the web stack and the page helpers.
#include "wizard/locator.h"

#include <stdexcept>

#include "common/text_codec.h"
#include "platform/app_paths.h"
#include "platform/fs.h"

namespace quilmo::wizard {

std::string ConfigDir() {
  const std::string relative = "../htdocs/config";
  if (platform::DirectoryExists(relative)) return relative;
  const std::string root = platform::ReadAppPath(kAppName);
  if (platform::DirectoryExists(root + "/files/templates")) return root + "/htdocs/config";
  return root;
}

std::string TemplateDir() {
  const std::string root = platform::ReadAppPath(kAppName);
  const std::string templates = root + "/files/templates";
  return platform::DirectoryExists(templates) ? templates : "";
}

std::string FormDisplayName(const std::string& file_name) {
  const size_t underscore = file_name.find('_');
  return underscore == std::string::npos ? file_name : file_name.substr(underscore + 1);
}

std::vector<std::string> FormFiles(const std::string& dir) {
  if (dir.empty()) throw std::runtime_error("Pfad ist leer");
  std::vector<std::string> files;
  for (const auto& name : platform::ListDirectory(dir)) {
    if (FoldCase(name).ends_with(".fr3") &&
        platform::FileExists(std::filesystem::path(dir) / name)) {
      files.push_back(name);
    }
  }
  return files;
}

int64_t RoundedMegabytes(int64_t bytes) {
  constexpr int64_t kMega = 1'000'000;
  int64_t whole = bytes / kMega;
  const int64_t rest = bytes % kMega;
  if (rest * 2 > kMega || (rest * 2 == kMega && whole % 2 != 0)) ++whole;
  return whole;
}

std::string ProgressText(int64_t count, int64_t total) {
  return std::to_string(RoundedMegabytes(count)) + " MB von " +
         std::to_string(RoundedMegabytes(total)) + " MB geladen...";
}

}  // namespace quilmo::wizard
