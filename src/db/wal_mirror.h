// A copy in memory of the library's -wal as the last acknowledged write left it, from its
// header to the end of its last committed frame, so that a -wal cut short by another program
// can be written back byte for byte. Each write adds only the frames it committed (read from
// the page cache); a -wal that SQLite started over (a new header after a complete checkpoint)
// is copied afresh. Bounded: a -wal longer than kMaxBytes is not copied until it starts over.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/wal_files.h"

namespace vorn {

class WalMirror {
 public:
  // The checkpoint is due at 256 pages (about 1 MiB); a reader of another connection can hold
  // it off, and the -wal grows meanwhile.
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

  // Brings the copy up to `frames` committed frames of the -wal open at `wal_fd`. Drops it
  // when the file does not hold them (cut short meanwhile) or they exceed kMaxBytes.
  void follow(int wal_fd, int frames, const std::string& wal_name);
  // For a -wal emptied or let go of.
  void clear() { bytes_.clear(); }
  // Whether the copy is the -wal that `index` describes, or the start of it, and holds every
  // frame a checkpoint may have copied into the library file already: only then does writing
  // it back leave the library file and -wal as one state.
  bool covers(const WalFiles::Index& index) const;
  // The number of whole frames the copy holds.
  std::size_t frames() const;
  // Writes the copy over the -wal at `wal_fd` and cuts off whatever lies beyond it.
  bool write_back(int wal_fd) const;

 private:
  std::vector<unsigned char> bytes_;
  bool too_long_reported_ = false;  // until the -wal fits again
};

}  // namespace vorn
