// The C library allocator's process-wide settings: made once at the start of main(), here and
// nowhere else. Every other module, the decodes among them, lives with them.
#pragma once

namespace vorn {

// A description search reads every embedding of the library, about 300 MB for 100,000
// photos, and frees it again. glibc gives back freed memory at the top of its heap at once and
// gives each thread an arena of its own whose emptied heaps are unmapped, so every search
// faulted all those pages in afresh: about a second on a virtual machine, far more than the
// search itself. One arena that keeps up to 512 MiB of freed memory lets the next search reuse
// resident pages; the price is that much memory held by the process after a big read.
// Threads keep their lock-free caches of small blocks, so one arena costs little contention.
//
// The one arena also serves the decodes: a buffer one thread's decode freed is the next
// decode's on any thread, so no thread's heap keeps memory the decode budget counts as
// released. The mmap threshold is fixed at 32 MiB: bench/allocator_bench.cpp finds it best for
// both (against 1 MiB, reads of 4 MB 40 times slower and thumbnails 1.25 times slower, for a
// resident peak a few MiB lower).
void tune_allocator_for_bulk_reads();

}  // namespace vorn
