// Kivo2Service /CHECK: the settings the service would run with, read from Kivo2.conf as the
// service reads them, and every line and value of it that the service would not use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hub/rules/kivo2_conf.h"

namespace quilmo::hub {

// The keys the hub reads, as the README spells them.
inline constexpr std::string_view kKivo2Keys[] = {
    "tcpport",           "httpport",    "ssl",          "password", "certdir",
    "ServicenamePrefix", "Servicename", "httpbind",     "tcpbind",  "allowedhosts",
    "allowedclients",    "clienttoken", "alloworigins", "maxline",
};

// The known key nearest to `key` (a typo's likely meaning: at most two letters apart, or a
// known key that it begins or ends), or empty when none is near.
std::string NearestKivo2Key(std::string_view key);

// What the service would not read or could not use, one German sentence each, naming the
// file, the line or key, the value and what to write instead (a line that begins with "#" is a
// comment and never warned about): lines without "=", keys with
// blanks before "=", unknown keys (with the nearest known one), a key given twice, values
// that stop the start (a port, maxline, a client range, an origin, a missing clienttoken),
// and `ssl` set to something other than "true"; not what the service's own start lines tell
// (TLS files that do not load, no password). Never throws.
std::vector<std::string> Kivo2ConfWarnings(const Kivo2Conf& conf);

// The report of /CHECK: those warnings and the ones about TLS files that do not load and an
// agent port open to the network without a password; the settings in effect (ports and addresses,
// TLS and its files, whether a password and a client token are set, never their values; the
// callers' keys; the service name), then the warnings. Returns the exit code: 0 without warnings, 1
// with.
int CheckKivo2Conf(const Kivo2Conf& conf, std::string& report);

}  // namespace quilmo::hub
