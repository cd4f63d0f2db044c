// The hub's callers: Host names, client addresses and browser origins.
#include "hub/rules/caller_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "common/text_codec.h"
#include "hub/rules/agent_protocol.h"
#include "platform/exit_error.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace quilmo::hub {
namespace {

bool IsPort(std::string_view text) {
  return text.size() <= 5 &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) &&
         (text.empty() || std::stoul(std::string(text)) <= 65535);
}

// A Host value split into its name or address and its port. An IPv6 address comes without
// its brackets and with `bracketed` set. Nothing when the value is malformed.
struct HostParts {
  std::string_view name;
  bool bracketed = false;
};

std::optional<HostParts> SplitHost(std::string_view host) {
  host = TrimControl(host);
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return std::nullopt;
    return HostParts{host.substr(1, close - 1), true};
  }
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos && !IsPort(host.substr(colon + 1))) return std::nullopt;
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return std::nullopt;
  return HostParts{name, false};
}

// The address a Host names as a literal, or nothing for a name.
std::optional<asio::ip::address> HostAddress(const HostParts& parts) {
  ErrorCode ec;
  if (parts.bracketed) {
    const auto v6 = asio::ip::make_address_v6(std::string(parts.name), ec);
    if (ec) return std::nullopt;
    return asio::ip::address(v6);
  }
  const auto v4 = asio::ip::make_address_v4(std::string(parts.name), ec);
  if (ec) return std::nullopt;
  return asio::ip::address(v4);
}

// An IPv4 address that arrived on an IPv6 socket as ::ffff:a.b.c.d is that IPv4 address.
asio::ip::address Plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

bool InRange(const asio::ip::address& address, const AddressRange& range) {
  const asio::ip::address a = Plain(address);
  if (a.is_v4() != range.net.is_v4()) return false;
  const auto bits = [](const asio::ip::address& x) {
    std::array<unsigned char, 16> out{};
    if (x.is_v4()) {
      const auto b = x.to_v4().to_bytes();
      std::copy(b.begin(), b.end(), out.begin());
    } else {
      out = x.to_v6().to_bytes();
    }
    return out;
  };
  const auto x = bits(a);
  const auto y = bits(range.net);
  unsigned left = range.prefix;
  for (size_t i = 0; left > 0; ++i, left -= std::min(left, 8u)) {
    const unsigned take = std::min(left, 8u);
    const auto mask = static_cast<unsigned char>(0xFF00u >> take);
    if ((x[i] & mask) != (y[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  text = TrimControl(text);
  const size_t slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  ErrorCode ec;
  const asio::ip::address net = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::nullopt;
  const unsigned most = net.is_v4() ? 32 : 128;
  unsigned prefix = most;
  if (slash != std::string_view::npos) {
    const std::string_view bits = text.substr(slash + 1);
    const auto [ptr, err] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (bits.empty() || err != std::errc() || ptr != bits.data() + bits.size() || prefix > most) {
      return std::nullopt;
    }
  }
  if (net.is_v6() && net.to_v6().is_v4_mapped() && prefix >= 96) {
    return AddressRange{Plain(net), prefix - 96};
  }
  return AddressRange{net, prefix};
}

CallerPolicy ReadCallerPolicy(const Kivo2Conf& conf) {
  const std::string file = conf.Where();
  CallerPolicy policy;
  policy.host_names = platform::OwnHostNames();
  for (const auto& name : SplitList(conf.GetConfValue("allowedhosts"))) {
    if (name == "*") {
      policy.any_host = true;
    } else {
      policy.host_names.push_back(FoldCase(name));
    }
  }
  policy.origins = SplitList(conf.GetConfValue("alloworigins"));
  for (const auto& origin : policy.origins) {
    if (EqualsIgnoreCase(origin, "null")) {
      throw platform::ExitError(2, file + ": alloworigins=" + origin +
                                       " ließe abgeschottete Frames jeder Webseite aufrufen. "
                                       "Erlaubt sind Ursprünge der Form scheme://host[:port].");
    }
  }
  for (const auto& item : SplitList(conf.GetConfValue("allowedclients"))) {
    const auto range = ParseAddressRange(item);
    if (!range) {
      throw platform::ExitError(2, file + ": allowedclients=" + item +
                                       " ist weder eine IP-Adresse noch ein Adressbereich. "
                                       "Erlaubt sind Einträge wie 192.168.1.20 oder "
                                       "192.168.1.0/24.");
    }
    policy.clients.push_back(*range);
  }
  policy.client_token = conf.GetConfValue("clienttoken");
  if (!policy.clients.empty() && policy.client_token.empty()) {
    throw platform::ExitError(
        2, file + ": allowedclients ist gesetzt, clienttoken nicht. Tragen Sie in clienttoken " +
               "ein langes, zufälliges Kennwort ein, das die Programme der Computer aus " +
               "allowedclients als \"Authorization: Bearer <clienttoken>\" senden, oder " +
               "entfernen Sie allowedclients.");
  }
  return policy;
}

RequestHost ParseHost(std::string_view text) {
  RequestHost host;
  host.folded = FoldCase(TrimControl(text));
  const auto parts = SplitHost(text);
  if (!parts) return host;
  host.well_formed = true;
  host.bracketed = parts->bracketed;
  if (const auto address = HostAddress(*parts)) {
    host.address = Plain(*address);
  } else if (!parts->bracketed) {
    std::string_view name = parts->name;
    if (name.back() == '.') name.remove_suffix(1);  // the absolute form of a name
    host.name = FoldCase(name);
  }
  return host;
}

bool HostAllowed(const RequestHost& host, const CallerPolicy& policy) {
  if (HostNamed(host, policy)) return true;
  return policy.any_host && host.well_formed && !host.bracketed && !host.address;
}

bool HostNamed(const RequestHost& host, const CallerPolicy& policy) {
  if (!host.well_formed) return false;
  if (host.address) return !host.address->is_unspecified();
  if (host.bracketed) return false;
  return host.name == "localhost" || std::find(policy.host_names.begin(), policy.host_names.end(),
                                               host.name) != policy.host_names.end();
}

bool IsLoopbackHost(const RequestHost& host) {
  if (!host.well_formed) return false;
  if (host.address) return host.address->is_loopback();
  return !host.bracketed && host.name == "localhost";
}

ClientKind ClientKindOf(const asio::ip::address& peer, const RequestHost& host,
                        const CallerPolicy& policy) {
  if (Plain(peer).is_loopback() && IsLoopbackHost(host)) return ClientKind::kWebStack;
  return std::any_of(policy.clients.begin(), policy.clients.end(),
                     [&](const AddressRange& r) { return InRange(peer, r); })
             ? ClientKind::kListed
             : ClientKind::kNone;
}

bool HostAllowed(std::string_view host, const CallerPolicy& policy) {
  return HostAllowed(ParseHost(host), policy);
}
bool HostNamed(std::string_view host, const CallerPolicy& policy) {
  return HostNamed(ParseHost(host), policy);
}
bool IsLoopbackHost(std::string_view host) { return IsLoopbackHost(ParseHost(host)); }
ClientKind ClientKindOf(const asio::ip::address& peer, std::string_view host,
                        const CallerPolicy& policy) {
  return ClientKindOf(peer, ParseHost(host), policy);
}

bool ClientAllowed(const asio::ip::address& peer, std::string_view host,
                   const CallerPolicy& policy) {
  return ClientKindOf(peer, host, policy) != ClientKind::kNone;
}

bool TokenPresented(std::string_view authorization, const CallerPolicy& policy) {
  authorization = TrimControl(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (policy.client_token.empty() || authorization.size() < kScheme.size() ||
      !EqualsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  return SecretsEqual(TrimControl(authorization.substr(kScheme.size())), policy.client_token);
}

bool OriginListed(std::string_view origin, const CallerPolicy& policy) {
  origin = TrimControl(origin);
  return std::find(policy.origins.begin(), policy.origins.end(), origin) != policy.origins.end();
}

bool IsOwnOrigin(std::string_view origin, const RequestHost& host) {
  return !host.folded.empty() && FoldCase(TrimControl(origin)) == "http://" + host.folded;
}

bool IsOwnOrigin(std::string_view origin, std::string_view host) {
  return IsOwnOrigin(origin, ParseHost(host));
}

}  // namespace quilmo::hub
