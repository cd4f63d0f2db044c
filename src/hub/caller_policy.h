// Who may call the hub's HTTP command API: the server names a request may give, and the
// browser origins that may call it from a web page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hub/kivo2_conf.h"

namespace quilmo::hub {

struct CallerPolicy {
  // Names a request's Host may give besides IP literals and "localhost", in lower case: the
  // computer's own names and those of `allowedhosts`.
  std::vector<std::string> host_names;
  bool any_host = false;  // `allowedhosts` holds "*": every name is taken
  // Origins ("scheme://host[:port]") of web pages that may call, from `alloworigins`.
  std::vector<std::string> origins;
};

// The policy of this computer: its own names, `allowedhosts` and `alloworigins` (both
// comma-separated lists).
CallerPolicy ReadCallerPolicy(const Kivo2Conf& conf);

// Whether `host`, the value of a request's Host field (a name, an IPv4 address or an IPv6
// address in brackets, each with or without ":port"), names this hub.
bool HostAllowed(std::string_view host, const CallerPolicy& policy);

// Whether a request from a page of `origin` (an Origin field's value) may be served: one of
// the policy's origins, or the hub's own origin "http://" + `host`.
bool OriginAllowed(std::string_view origin, std::string_view host, const CallerPolicy& policy);

}  // namespace quilmo::hub
