// Kivo2.conf lookups and the certificate search.
#include "hub/kivo2_conf.h"

#include <charconv>

#include "common/conf_file.h"
#include "common/text_codec.h"
#include "platform/fs.h"
#include "platform/main.h"

namespace quilmo::hub {

std::string Kivo2Conf::GetConfValue(std::string_view key) const {
  return quilmo::GetConfValue(file_, key, ConfFlavor::kTrimmedLines);
}

uint16_t Kivo2Conf::Port(std::string_view key, uint16_t fallback) const {
  const std::string value = GetConfValue(key);
  if (value.empty()) return fallback;
  long long port = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, port);
  if (ec != std::errc() || ptr != end || port < 1 || port > 65535) {
    throw platform::ExitError(2, file_.filename().string() + ": " + std::string(key) + "=" + value +
                                     " is not a port number (1..65535)");
  }
  return static_cast<uint16_t>(port);
}

size_t Kivo2Conf::Megabytes(std::string_view key, size_t fallback_mb) const {
  constexpr long long kMost = 4096;
  const std::string value = GetConfValue(key);
  long long mb = static_cast<long long>(fallback_mb);
  if (!value.empty()) {
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, mb);
    if (ec != std::errc() || ptr != end || mb < 1 || mb > kMost) {
      throw platform::ExitError(2, file_.filename().string() + ": " + std::string(key) + "=" +
                                       value + " is not a number of megabytes (1.." +
                                       std::to_string(kMost) + ")");
    }
  }
  return static_cast<size_t>(mb) << 20;
}

std::string FindPemFile(const std::string& dir, std::string_view part) {
  const std::string suffix = FoldCase(std::string(part) + ".pem");
  for (const auto& name : platform::ListDirectory(platform::PathFromUtf8(dir))) {
    const std::string folded = FoldCase(name);
    if (folded.size() >= suffix.size() && folded.ends_with(suffix) &&
        platform::FileExists(platform::PathFromUtf8(dir + name))) {
      return dir + name;
    }
  }
  // The bare directory means "not found", so callers compare the result with the `dir` they passed
  // in.
  return dir;
}

}  // namespace quilmo::hub
