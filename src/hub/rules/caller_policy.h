// Who may call the hub's HTTP command API: the server names a request may give, the
// addresses it may come from without a browser's Origin, and the browser origins that may
// call it from a web page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/rules/kivo2_conf.h"
#include "platform/asio.h"

namespace quilmo::hub {

// An address and the number of leading bits that must match: "192.168.1.0/24", or one
// address with all its bits.
struct AddressRange {
  asio::ip::address net;
  unsigned prefix = 0;
};

struct CallerPolicy {
  // Names a request's Host may give besides IP literals and "localhost", in lower case: the
  // computer's own names and those of `allowedhosts`.
  std::vector<std::string> host_names;
  bool any_host = false;  // `allowedhosts` holds "*": every name is taken
  // Origins ("scheme://host[:port]") of web pages that may call, from `alloworigins`.
  std::vector<std::string> origins;
  // Addresses that may call without an Origin from another computer, from `allowedclients`.
  std::vector<AddressRange> clients;
  // What their programs present as "Authorization: Bearer <token>", from `clienttoken`.
  std::string client_token;
};

// The policy of this computer: its own names, `allowedhosts`, `alloworigins` and
// `allowedclients` (comma-separated lists). Throws ExitError naming the key for an origin
// "null" (the origin every sandboxed frame of any site sends) and for a client entry that is
// no address or range, and for `allowedclients` without `clienttoken`.
CallerPolicy ReadCallerPolicy(const Kivo2Conf& conf);

// Parses "address" or "address/bits" (IPv4 or IPv6); nothing when it is neither.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// The value of a request's Host field (a name, an IPv4 address or an IPv6 address in
// brackets, each with or without ":port"), parsed once for every rule that reads it.
struct RequestHost {
  bool well_formed = false;
  // The address it names as a literal; an IPv4 address in IPv6 form as IPv4.
  std::optional<asio::ip::address> address;
  bool bracketed = false;  // in brackets: an IPv6 literal, unless `address` is unset
  // A name in lower case, without the dot of its absolute form ("praxis.example.").
  std::string name;
  // The whole value, trimmed and in lower case, as the hub's own origin would hold it.
  std::string folded;
};
RequestHost ParseHost(std::string_view host);

// Whether `host` names this hub. The unspecified addresses 0.0.0.0 and [::] never do.
bool HostAllowed(const RequestHost& host, const CallerPolicy& policy);
bool HostAllowed(std::string_view host, const CallerPolicy& policy);

// Whether `host` names this hub by its own right: as HostAllowed, but a name that only
// `allowedhosts=*` takes does not.
bool HostNamed(const RequestHost& host, const CallerPolicy& policy);
bool HostNamed(std::string_view host, const CallerPolicy& policy);

// Whether `host` names this computer's loopback: "localhost", an address of 127.0.0.0/8 or
// [::1], with any port.
bool IsLoopbackHost(const RequestHost& host);
bool IsLoopbackHost(std::string_view host);

// Who a request without a browser's Origin is, by its peer and the `host` it names.
enum class ClientKind {
  kWebStack,  // from a loopback address naming a loopback host: the web stack's programs
  kListed,    // from an address of `allowedclients`: served with the clienttoken only
  kNone,      // nobody the hub serves
};
ClientKind ClientKindOf(const asio::ip::address& peer, const RequestHost& host,
                        const CallerPolicy& policy);
ClientKind ClientKindOf(const asio::ip::address& peer, std::string_view host,
                        const CallerPolicy& policy);

// Whether a request without a browser's Origin from `peer` that names `host` may be the web
// application's (ClientKindOf is not kNone).
bool ClientAllowed(const asio::ip::address& peer, std::string_view host,
                   const CallerPolicy& policy);

// Whether `authorization` (an Authorization field's value) is "Bearer " and the policy's
// client token, compared in time that does not depend on where they differ. Never with no
// token set.
bool TokenPresented(std::string_view authorization, const CallerPolicy& policy);

// Whether `origin` (an Origin field's value) is one of the policy's origins.
bool OriginListed(std::string_view origin, const CallerPolicy& policy);

// Whether `origin` is the hub's own, "http://" + `host`: the hub's own pages hold no script,
// so such a request is taken as one without an Origin.
bool IsOwnOrigin(std::string_view origin, const RequestHost& host);
bool IsOwnOrigin(std::string_view origin, std::string_view host);

}  // namespace quilmo::hub
