// The four exports of libSetlix. No C++ exception leaves them.
#define SETLIX_BUILDING
#include "installext/setlix.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "installext/password.h"

namespace {

constexpr int32_t kNoFreePort = 65535;

// Opens, binds and listens on 127.0.0.1:`port` as the project's servers do, then closes.
bool ProbePort(int32_t port) {
  if (port < 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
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

}  // namespace

extern "C" {

SETLIX_API int32_t SETLIX_CALL GetRandomPassword(char* pwd) {
  try {
    const std::string password =
        quilmo::setlix::GeneratePassword(/*length=*/10, quilmo::setlix::kAllModes);
    if (password.size() != 10 || pwd == nullptr) return 1;
    std::memcpy(pwd, password.c_str(), password.size() + 1);
    return 0;
  } catch (...) {
    return 1;
  }
}

SETLIX_API int32_t SETLIX_CALL GetIP(char* ip) {
  if (ip == nullptr) return 0;
  ip[0] = '\0';
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr) {
      std::memcpy(ip, text, std::strlen(text) + 1);  // at most 16 bytes
      break;
    }
  }
  ::freeifaddrs(list);
  return 0;
}

SETLIX_API int32_t SETLIX_CALL PortAvailable(int32_t APort) { return ProbePort(APort) ? 0 : 1; }

SETLIX_API int32_t SETLIX_CALL FindAvailablePort(int32_t First, int32_t Count) {
  for (int64_t candidate = First; candidate - First < Count; ++candidate) {
    if (candidate > 65535) break;  // every further candidate is outside the port range
    if (ProbePort(static_cast<int32_t>(candidate))) return static_cast<int32_t>(candidate);
  }
  return kNoFreePort;
}

}  // extern "C"
