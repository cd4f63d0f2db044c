// Random numbers on top of the system's cryptographic source.
#include "platform/random.h"

namespace quilmo::platform {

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
