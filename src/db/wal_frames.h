// The frames of a -wal as SQLite's own recovery reads them: each frame's checksum continues the
// one before (the first the header's), and a frame counts only while the whole chain up to it
// holds and its salts are the header's. A frame whose bytes another program changed breaks the
// chain there; SQLite's checkpoint, trusting its index, would copy it into db.sqlite all the
// same, and its recovery at the next start stops at it. Reads only, through the page cache.
#pragma once

#include <cstdint>
#include <optional>

#include "db/wal_format.h"

namespace vorn {

enum class ChainCheck {
  kSound,
  kBroken,      // a frame of the range fails its checksum or salts, or the header its own
  kUnreadable,  // a read failed or came short: nothing is known
};

// Checks frames [first, last] (1-based, as SQLite's index counts them) of the -wal open at
// `fd`, which the caller knows to have `page_size` and at least `last` frames. The chain is
// taken up at frame `first - 1`'s stored checksum: what comes before is in db.sqlite already.
// Reads at most about 1 MiB at a time, however many frames the range holds, through `read_at`.
ChainCheck check_frame_chain(wal_format::ReadAt read_at, int fd, uint32_t page_size, uint32_t first,
                             uint32_t last);

// What SQLite's recovery will make of a whole -wal.
struct WalContents {
  uint64_t commits_kept = 0;     // transactions the recovery takes up
  uint64_t commits_dropped = 0;  // committed after the chain broke: the recovery drops them
  bool broken() const { return commits_dropped > 0; }
};
// Nothing when the -wal could not be read or holds no header SQLite would trust (then its
// recovery takes none of it either, and counts as an empty -wal).
std::optional<WalContents> read_wal_contents(int fd);

}  // namespace vorn
