// Memory for large buffers such as page images.
#pragma once

#include <cstddef>
#include <new>

namespace quilmo::platform {

// Whole pages from the system for a buffer of `bytes`, in huge pages where the system
// offers them, so that touching a fresh buffer of many megabytes costs a few page faults
// instead of thousands. Throws std::bad_alloc.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* memory, size_t bytes) noexcept;

// Prepares the heap of a program that handles large data at once (page images, a large
// schedule): `bytes` of it are set aside for huge pages and freed memory is kept for
// reuse, so that its many allocations cost few page faults. Memory is taken from the
// system only where it is touched. Call it first thing in main.
void ReserveHeap(size_t bytes) noexcept;

// Gives the memory that the heap holds free back to the system, after a large piece of
// work (a long line read and handled) whose buffers came from the heap.
void ReleaseFreeMemory() noexcept;

// The most memory this process has held in RAM so far, in bytes (peak resident set).
size_t PeakMemoryBytes() noexcept;

// From this size on, LargeAllocator takes memory from AllocateLarge.
inline constexpr size_t kLargeBuffer = size_t{1} << 20;

// An allocator for byte buffers of page images: large ones from AllocateLarge, and
// elements default-initialised, so that resize() leaves bytes the caller overwrites
// untouched.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes >= kLargeBuffer ? AllocateLarge(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBuffer) {
      FreeLarge(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quilmo::platform
