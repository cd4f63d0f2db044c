// Windows: the system's preferred random number generator.
#include "platform/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <system_error>

namespace quilmo::platform {

// Returns only once all bytes are filled; when it throws, the front of the buffer may already be
// overwritten.
void FillRandom(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    // ULONG has 32 bits: 4 GiB cast whole would become 0 and the loop would never end. In chunks
    // it takes four rounds.
    const auto chunk = static_cast<ULONG>(std::min<size_t>(size, ULONG{1} << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
    }
    p += chunk;
    size -= chunk;
  }
}

}  // namespace quilmo::platform
