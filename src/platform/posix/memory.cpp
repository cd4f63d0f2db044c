// Large buffers from mmap, aligned to and advised for transparent huge pages.
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace quilmo::platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocateLarge(size_t bytes) {
  const size_t size = RoundUp(bytes);
  // One huge page more than needed, so that an aligned start lies inside; the rest goes back.
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

size_t PeakMemoryBytes() noexcept {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}

void FreeLarge(void* memory, size_t bytes) noexcept {
  if (memory != nullptr) ::munmap(memory, RoundUp(bytes));
}

void ReserveHeap(size_t bytes) noexcept {
  // Blocks up to the largest size malloc keeps on its heap come from there, and freed memory
  // stays for the next block, in one arena for all threads: a page image freed by one step
  // is reused by the next.
  constexpr size_t kHeapBlockLimit = size_t{32} << 20;  // malloc's own upper bound
  constexpr size_t kPiece = size_t{16} << 20;
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  // The heap is given back only above twice the reserve: at the reserve itself, freeing a
  // page's pieces would hand the stretch (and its huge pages) straight back, and the next
  // step would fault it in again 4 KB at a time.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(2 * bytes, INT32_MAX)));
  // Grow the heap by `bytes` in pieces and mark that stretch for huge pages before anything
  // touches it; freed, it stays the heap's free top.
  std::array<void*, 64> pieces{};
  size_t count = 0;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  for (size_t got = 0; got < bytes && count < pieces.size(); got += kPiece) {
    void* piece = std::malloc(kPiece);
    if (piece == nullptr) break;
    pieces[count++] = piece;
    low = std::min(low, reinterpret_cast<uintptr_t>(piece));
    high = std::max(high, reinterpret_cast<uintptr_t>(piece) + kPiece);
  }
  const uintptr_t start = (low + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = high & ~(kHugePage - 1);
  if (count > 0 && end > start) {
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  for (size_t i = 0; i < count; ++i) std::free(pieces[i]);
}

}  // namespace quilmo::platform
