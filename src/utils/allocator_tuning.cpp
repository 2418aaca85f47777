#include "utils/allocator_tuning.h"

#include <malloc.h>

namespace vorn {

void tune_allocator_for_bulk_reads() {
  constexpr int kKeptFreeBytes = 512 << 20;
  // Setting the trim threshold also fixes the mmap threshold, which glibc would otherwise
  // raise on its own; 32 MiB keeps a read's list of rows (a few MB) in the heap too.
  constexpr int kMmapThresholdBytes = 32 << 20;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

}  // namespace vorn
