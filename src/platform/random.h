// The operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilmo::platform {

// Fills `size` bytes at `data` with cryptographically strong random bytes.
void FillRandom(void* data, size_t size);

// A uniform random number in 0..bound-1 (bound > 0), without modulo bias.
uint32_t RandomBelow(uint32_t bound);

}  // namespace quilmo::platform
