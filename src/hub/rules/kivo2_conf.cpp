// Kivo2.conf lookups, the certificate search and the agent server's settings.
#include "hub/rules/kivo2_conf.h"

#include <charconv>
#include <system_error>

#include "common/text_codec.h"
#include "platform/asio.h"
#include "platform/conf_file.h"
#include "platform/exit_error.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace quilmo::hub {

std::string Kivo2Conf::GetConfValue(std::string_view key) const {
  try {
    return platform::ReadConfValue(file_, key, platform::ConfFlavor::kTrimmedLines);
  } catch (const std::runtime_error& e) {
    // Unreadable: every default would hide what the file holds (a tcpbind, say).
    throw platform::ExitError(2, e.what());
  }
}

std::string Kivo2Conf::Where() const {
  std::error_code ec;
  if (std::filesystem::is_symlink(file_, ec)) {
    const std::filesystem::path target = std::filesystem::weakly_canonical(file_, ec);
    if (!ec) return platform::PathToUtf8(target);
  }
  return platform::PathToUtf8(file_);
}

uint16_t Kivo2Conf::Port(std::string_view key, uint16_t fallback) const {
  const std::string value = GetConfValue(key);
  if (value.empty()) return fallback;
  long long port = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, port);
  if (ec != std::errc() || ptr != end || port < 1 || port > 65535) {
    throw platform::ExitError(2, Where() + ": " + std::string(key) + "=" + value +
                                     " ist keine Portnummer. Erlaubt ist eine ganze Zahl von 1 "
                                     "bis 65535.");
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
      throw platform::ExitError(2, Where() + ": " + std::string(key) + "=" + value +
                                       " ist keine Zahl von Megabytes. Erlaubt ist eine ganze "
                                       "Zahl von 1 bis " +
                                       std::to_string(kMost) + ".");
    }
  }
  return static_cast<size_t>(mb) << 20;
}

std::vector<std::string> Kivo2Conf::Addresses(std::string_view key) const {
  std::vector<std::string> addresses = SplitList(GetConfValue(key));
  for (const auto& address : addresses) {
    ErrorCode ec;
    asio::ip::make_address(address, ec);
    if (ec) {
      throw platform::ExitError(2, Where() + ": " + std::string(key) + "=" + address +
                                       " ist keine IP-Adresse. Erlaubt sind Adressen wie "
                                       "127.0.0.1, 192.168.1.20 oder ::1, durch Kommas getrennt.");
    }
  }
  return addresses;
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
  return dir;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = TrimControl(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return items;
}

AgentServerSettings ReadAgentServerSettings(const Kivo2Conf& conf) {
  AgentServerSettings s;
  s.force_ssl = conf.GetConfValue("ssl") == "true";
  s.password = conf.GetConfValue("password");
  s.port = conf.Port("tcpport", kDefaultAgentPort);
  s.bind = conf.Addresses("tcpbind");
  s.max_line = conf.Megabytes("maxline", s.max_line >> 20);
  std::string dir = conf.GetConfValue("certdir");
  if (dir.empty()) dir = platform::kCertificateDir;
  if (!dir.ends_with('/') && !dir.ends_with(platform::kPathSeparator)) {
    dir.push_back(platform::kPathSeparator);
  }
  const std::string cert = FindPemFile(dir, "crt");
  if (cert != dir) s.tls = TlsFiles{cert, FindPemFile(dir, "key")};
  if (s.force_ssl && !s.tls) {
    throw platform::ExitError(
        2, conf.Where() + ": ssl=true, aber in " + dir +
               " liegt keine Zertifikatsdatei (*crt.pem). Legen Sie Zertifikat (*crt.pem) und "
               "Schlüssel (*key.pem) dort ab, nennen Sie ihr Verzeichnis in certdir, oder lassen "
               "Sie ssl weg.");
  }
  return s;
}

}  // namespace quilmo::hub
