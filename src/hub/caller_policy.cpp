// The hub's callers: Host names and browser origins.
#include "hub/caller_policy.h"

#include <algorithm>
#include <cctype>

#include "common/text_codec.h"
#include "platform/asio.h"
#include "platform/net.h"

namespace quilmo::hub {
namespace {

// The length test comes first, so std::stoul sees five digits at most and cannot overflow; the
// empty test keeps it from throwing. Empty text passes, so "name:" is taken like "name", while
// "65536" is refused.
bool IsPort(std::string_view text) {
  return text.size() <= 5 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isdigit(c) != 0;
         }) && (text.empty() || std::stoul(std::string(text)) <= 65535);
}

}  // namespace

CallerPolicy ReadCallerPolicy(const Kivo2Conf& conf) {
  CallerPolicy policy;
  policy.host_names = platform::OwnHostNames();
  for (const auto& name : SplitList(conf.GetConfValue("allowedhosts"))) {
    if (name == "*") {
      policy.any_host = true;
    } else {
      // Folded because HostAllowed looks up the folded name.
      policy.host_names.push_back(FoldCase(name));
    }
  }
  policy.origins = SplitList(conf.GetConfValue("alloworigins"));
  return policy;
}

// IP literals and "localhost" pass whatever the policy holds; `any_host` spares other names the
// lookup, but not the port check.
bool HostAllowed(std::string_view host, const CallerPolicy& policy) {
  host = TrimControl(host);
  if (host.empty()) return false;
  if (host.front() == '[') {
    // An IPv6 address: "[" address "]" and perhaps ":port".
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
    ErrorCode ec;
    // For "[::1]:80" `close` is 4, so three characters from offset 1 give "::1".
    asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  const size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos && !IsPort(host.substr(colon + 1))) return false;
  if (name.empty()) return false;
  ErrorCode ec;
  asio::ip::make_address_v4(std::string(name), ec);
  if (!ec) return true;
  if (policy.any_host) return true;
  // One final dot goes, so "hub." matches "hub". The name is not empty here, which back() needs.
  if (name.back() == '.') name.remove_suffix(1);  // the absolute form of a name
  const std::string lower = FoldCase(name);
  return lower == "localhost" ||
         std::find(policy.host_names.begin(), policy.host_names.end(), lower) !=
             policy.host_names.end();
}

bool OriginAllowed(std::string_view origin, std::string_view host, const CallerPolicy& policy) {
  origin = TrimControl(origin);
  if (std::find(policy.origins.begin(), policy.origins.end(), origin) != policy.origins.end()) {
    return true;
  }
  return !TrimControl(host).empty() && FoldCase(origin) == "http://" + FoldCase(TrimControl(host));
}

}  // namespace quilmo::hub
