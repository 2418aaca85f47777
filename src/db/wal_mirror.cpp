/*
 * Keeps the bytes of a -wal in memory and can put them back. follow() runs after a write and
 * appends what the file gained, or starts afresh when the header or length no longer fits the
 * copy. covers() has to agree before write_back(), which overwrites the file from its start and
 * sets its length.
 */
#include "db/wal_mirror.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/byte_order.h"
#include "utils/logging.h"

namespace vorn {

namespace {

// A -wal's header, then per frame a header of its own and one page.
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr std::size_t kSaltOffset = 16;

// The page size a -wal header names; 0 for one SQLite would not take either.
std::size_t page_size(const unsigned char* header) {
  const auto size = static_cast<uint32_t>(load_big_endian({header + 8, 4}));
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, 3072 & 3071 is not.
  const bool valid = size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
  return valid ? size : 0;
}

bool read_exactly(int fd, unsigned char* into, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, offset);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

void WalMirror::follow(int wal_fd, int frames, const std::string& wal_name) {
  unsigned char header[kWalHeaderBytes];
  if (wal_fd < 0 || frames <= 0 || !read_exactly(wal_fd, header, sizeof header, 0)) {
    clear();
    return;
  }
  const std::size_t page = page_size(header);
  // Three frames of a 4 KiB page give 32 + 3 * 4120 = 12392 bytes; at that page size kMaxBytes
  // allows 4072 frames.
  const std::size_t length =
      kWalHeaderBytes + static_cast<std::size_t>(frames) * (kFrameHeaderBytes + page);
  if (page == 0 || length > kMaxBytes) {
    if (page != 0 && !too_long_reported_) {
      too_long_reported_ = true;
      log_warn(log_target::kVorn,
               "{} is longer than the copy VORN keeps of it ({} MiB): until its checkpoint, a "
               "cut by another program loses the changes only it holds",
               wal_name, kMaxBytes >> 20);
    }
    clear();
    return;
  }
  too_long_reported_ = false;
  // A new header: SQLite started the -wal over, and every frame beyond it is another one.
  if (bytes_.size() < kWalHeaderBytes || bytes_.size() > length ||
      !std::equal(header, header + kWalHeaderBytes, bytes_.begin())) {
    bytes_.clear();
  }
  // Only the tail is read: going from 3 to 5 such frames reads 8240 bytes from offset 12392. After
  // a clear it is the whole file, header included.
  const std::size_t held = bytes_.size();
  bytes_.resize(length);
  if (!read_exactly(wal_fd, bytes_.data() + held, length - held, static_cast<off_t>(held))) {
    clear();  // cut short meanwhile: the next check of the files finds it
  }
}

std::size_t WalMirror::frames() const {
  if (bytes_.size() < kWalHeaderBytes) return 0;
  const std::size_t page = page_size(bytes_.data());
  return page == 0 ? 0 : (bytes_.size() - kWalHeaderBytes) / (kFrameHeaderBytes + page);
}

// With 4 frames backfilled and 10 in the index, a copy of 4 to 10 frames passes. With 3, frame 4
// might be in the library file but not in the copy.
bool WalMirror::covers(const WalFiles::Index& index) const {
  if (bytes_.size() < kWalHeaderBytes) return false;
  const std::size_t held = frames();
  return std::equal(index.salt.begin(), index.salt.end(), bytes_.begin() + kSaltOffset) &&
         index.backfilled <= held && held <= index.frames;
}

// An empty copy would cut the -wal to nothing; covers() refuses one. False can leave the file
// partly overwritten.
bool WalMirror::write_back(int wal_fd) const {
  std::size_t written = 0;
  while (written < bytes_.size()) {
    const ssize_t put = ::pwrite(wal_fd, bytes_.data() + written, bytes_.size() - written,
                                 static_cast<off_t>(written));
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return ::ftruncate(wal_fd, static_cast<off_t>(bytes_.size())) == 0;
}

}  // namespace vorn
