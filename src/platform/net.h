// The machine's network: its addresses and whether a local port is free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quilmo::platform {

// The first IPv4 address, as dotted text, of a network interface that is up, the loopback
// left out; empty when there is none.
std::string FirstIPv4Address();

// The names of this computer that a client may give as the server's name: its host name
// and its fully qualified domain name (and on Windows its NetBIOS name), in lower case,
// each once; empty names left out.
std::vector<std::string> OwnHostNames();

// Whether a server can listen on 127.0.0.1:`port` now: a socket is opened, bound and set
// listening as the programs' servers do, then closed. False for a port outside 0..65535.
bool CanListenOnLoopback(int32_t port);

}  // namespace quilmo::platform
