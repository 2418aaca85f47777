#include "utils/huge_page_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace vorn {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const std::size_t rounded = whole_huge_pages(bytes);
  if (rounded < bytes) throw std::bad_alloc();
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  // Advice only: where the kernel gives no huge pages the block works as any other.
  ::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugePage) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}

}  // namespace vorn
