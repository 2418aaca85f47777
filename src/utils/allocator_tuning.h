// Process-wide settings of the C library's allocator, made once at the start of main().
#pragma once

namespace vorn {

// A description search reads every embedding of the library, about 300 MB for 100,000
// photos, and frees it again. glibc gives back freed memory at the top of its heap at once and
// gives each thread an arena of its own whose emptied heaps are unmapped, so every search
// faulted all those pages in afresh: about a second on a virtual machine, far more than the
// search itself. One arena that keeps up to 512 MiB of freed memory lets the next search reuse
// resident pages; the price is that much memory held by the process after a big read.
// Threads keep their lock-free caches of small blocks, so one arena costs little contention.
void tune_allocator_for_bulk_reads();

}  // namespace vorn
