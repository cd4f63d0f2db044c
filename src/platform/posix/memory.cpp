// Large buffers from mmap, aligned to and advised for transparent huge pages.
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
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
  constexpr int kMmapMaxDefault = 65536;                // malloc's own
  constexpr size_t kProbe = size_t{256} << 10;
  constexpr size_t kFillerSlack = 64;  // the heap's own bytes around a block
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit));
  // The heap is given back only above twice the reserve: at the reserve itself, freeing a
  // page's pieces would hand the stretch (and its huge pages) straight back, and the next
  // step would fault it in again 4 KB at a time.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(2 * bytes, INT32_MAX)));
  // The heap begins where the system put it, mostly not at a huge page's start, and the
  // stretch up to the next one can only have small pages: a block that is never used nor
  // touched fills it, so that the reserve, where later allocations come from, starts on a
  // huge page. The probe is taken from the heap's top (no free block is that large yet).
  static void* filler = nullptr;
  if (void* probe = std::malloc(kProbe)) {
    const auto at = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);
    const size_t gap = ((at + kHugePage - 1) & ~(kHugePage - 1)) - at;
    if (filler == nullptr && gap > kFillerSlack) filler = std::malloc(gap - kFillerSlack);
  }
  // Grow the heap by `bytes` in one block, taken from the heap even though it is large, and
  // mark that stretch for huge pages before anything touches it; freed, it stays the heap's
  // free top. Malloc writes only at the block's two ends: a huge page that a byte was
  // written to before the marking gets small pages for good.
  ::mallopt(M_MMAP_MAX, 0);
  void* block = std::malloc(bytes);
  ::mallopt(M_MMAP_MAX, kMmapMaxDefault);
  if (block == nullptr) return;
  const auto low = reinterpret_cast<uintptr_t>(block);
  // The huge page that the block begins in counts when only the heap's own bytes after the
  // filler lie before the block in it.
  uintptr_t start = low & ~(kHugePage - 1);
  if (low - start > 2 * kFillerSlack) start += kHugePage;
  const uintptr_t end = (low + bytes) & ~(kHugePage - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace quilmo::platform
