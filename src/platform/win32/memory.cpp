// Windows: large buffers straight from VirtualAlloc.
#include "platform/memory.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

namespace quilmo::platform {

void* AllocateLarge(size_t bytes) {
  void* memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void ReleaseFreeMemory() noexcept { ::HeapCompact(::GetProcessHeap(), 0); }

size_t PeakMemoryBytes() noexcept {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

void FreeLarge(void* memory, size_t /*bytes*/) noexcept {
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

// The Windows heap keeps freed blocks itself; nothing to prepare.
void ReserveHeap(size_t /*bytes*/) noexcept {}

}  // namespace quilmo::platform
