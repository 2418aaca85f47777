// Large blocks must start on a huge page so that the kernel can back them with huge pages at
// all; blocks of every size must be usable end to end and given back.
#include "utils/huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn {
namespace {

TEST(HugePageAllocator, gives_usable_blocks_and_aligns_large_ones_to_a_huge_page) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, kHugePage - 1, kHugePage,
                            kHugePage + 1, 3 * kHugePage + 12345}) {
    void* block = allocate_large_block(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << bytes;
    if (bytes >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u) << bytes;
    }
    std::memset(block, 0x5a, bytes);
    EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5a) << bytes;
    free_large_block(block, bytes);
  }
  std::vector<float, HugePageAllocator<float>> values;
  for (int i = 0; i < 1'000'000; ++i) values.push_back(static_cast<float>(i));
  EXPECT_EQ(values[999'999], 999'999.0f);
}

}  // namespace
}  // namespace vorn
