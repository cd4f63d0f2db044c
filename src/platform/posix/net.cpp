// POSIX network: getifaddrs and a socket bound to the loopback address.
#include "platform/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace quilmo::platform {

// Asks the system about this machine's network: an outward IPv4 address, the host's own names in
// lower case, and whether a loopback port can be listened on. The functions share no state, and
// each call queries afresh. A failed system call shows as an empty string, a shorter list or
// false.
std::string FirstIPv4Address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<std::string> OwnHostNames() {
  std::vector<std::string> names;
  const auto add = [&](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Compared after lowering, so a canonical name that differs from the host name only in case is
    // not listed twice.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  };
  // The zeroed buffer and the size one short of it keep the name terminated even when it is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return names;
  add(host);
  // The fully qualified name, as the resolver gives it (the hosts file first).
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr) add(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  return names;
}

bool CanListenOnLoopback(int32_t port) {
  // Checked before the cast to uint16_t, which would turn 65536 into 0, and bind takes 0 as any
  // free port.
  if (port < 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without this, old connections in TIME_WAIT would make the port look taken, though an acceptor
  // set up by SetPortOption could have it.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(fd, SOMAXCONN) == 0;
  ::close(fd);
  return ok;
}

}  // namespace quilmo::platform
