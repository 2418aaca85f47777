// An allocator for large arrays that are written once and then read from end to end again and
// again (the embedding matrix). Blocks of 2 MiB or more are aligned to 2 MiB and the kernel is
// asked to back them with transparent huge pages: with 4 KiB pages, filling a 300 MB array
// cost over a second of page faults on a virtual machine, and every pass over it walked the
// page tables anew. Smaller blocks come from operator new.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace vorn {

// `bytes` of storage, aligned for any object; throws std::bad_alloc.
void* allocate_large_block(std::size_t bytes);
// REQUIRES: `block` came from allocate_large_block(bytes) with the same `bytes`.
void free_large_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}  // NOLINT: as std::allocator

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large_block(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { free_large_block(block, n * sizeof(T)); }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace vorn
