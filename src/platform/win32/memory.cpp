// Windows: large buffers straight from VirtualAlloc.
#include "platform/memory.h"

#include <windows.h>

namespace quilmo::platform {

void* AllocateLarge(size_t bytes) {
  void* memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void FreeLarge(void* memory, size_t /*bytes*/) noexcept {
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

// The Windows heap keeps freed blocks itself; nothing to prepare.
void ReserveHeapForPages(size_t /*bytes*/) noexcept {}

}  // namespace quilmo::platform
