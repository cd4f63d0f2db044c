// POSIX: getrandom(2).
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace quilmo::platform {

void FillRandom(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

uint32_t RandomBelow(uint32_t bound) {
  // Reject the top values that would make some results more likely than others.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
  for (;;) {
    uint32_t v;
    FillRandom(&v, sizeof v);
    if (v <= limit) return v % bound;
  }
}

}  // namespace quilmo::platform
