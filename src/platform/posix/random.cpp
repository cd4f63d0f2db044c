// POSIX: getrandom(2).
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace quilmo::platform {

// Fills the buffer from getrandom, looping because a call may deliver fewer bytes than asked or be
// interrupted; other errors throw, and size 0 does nothing.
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

}  // namespace quilmo::platform
