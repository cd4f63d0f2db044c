// The four exports of libSetlix. No C++ exception leaves them.
#define SETLIX_BUILDING
#include "installext/setlix.h"

#include <cstring>

#include "installext/password.h"
#include "platform/net.h"

namespace {

constexpr int32_t kNoFreePort = 65535;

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
  try {
    const std::string address = quilmo::platform::FirstIPv4Address();
    std::memcpy(ip, address.c_str(), address.size() + 1);  // at most 16 bytes
  } catch (...) {
    // No address could be had: the empty text stays.
  }
  return 0;
}

SETLIX_API int32_t SETLIX_CALL PortAvailable(int32_t APort) {
  return quilmo::platform::CanListenOnLoopback(APort) ? 0 : 1;
}

SETLIX_API int32_t SETLIX_CALL FindAvailablePort(int32_t First, int32_t Count) {
  for (int64_t candidate = First; candidate - First < Count; ++candidate) {
    if (candidate > 65535) break;  // every further candidate is outside the port range
    if (quilmo::platform::CanListenOnLoopback(static_cast<int32_t>(candidate)))
      return static_cast<int32_t>(candidate);
  }
  return kNoFreePort;
}

}  // extern "C"
