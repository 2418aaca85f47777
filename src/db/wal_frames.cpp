/*
 * Recomputes SQLite's running checksum over the frames of a -wal, read in pieces through one
 * reused buffer. for_each_frame hands the frames over in file order, which the sum needs because
 * each frame's result is the next one's start. check_frame_chain seeds the sum just before a range
 * and stops at the first frame that fails. read_wal_contents starts at the header and goes on past
 * a break, to count the commits on either side of it.
 */
#include "db/wal_frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "db/wal_format.h"

namespace vorn {

namespace {

using namespace wal_format;

// A piece of the frames is read at once: about 1 MiB, 250 frames of a 4 KiB page.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// SQLite's running checksum over 32-bit words, read in the byte order the -wal's magic names.
class Checksum {
 public:
  // Swaps only when the file's word order is not the machine's: on a little-endian machine magic
  // 0x377f0682 is read as it lies and 0x377f0683 is swapped.
  Checksum(bool big_endian_words, std::array<uint32_t, 2> start)
      : swap_(big_endian_words != (std::endian::native == std::endian::big)),
        s0_(start[0]),
        s1_(start[1]) {}

  // `size` is a multiple of 8, as every checksummed run of the format is.
  void add(const unsigned char* bytes, std::size_t size) {
    // The second sum takes in the first one just updated, so the two lines cannot change places.
    // From {0, 0}, the words 1, 2 give {1, 3}, and 3, 4 then give {7, 14}. Overflow wraps at 32
    // bits, as the format expects.
    for (std::size_t i = 0; i < size; i += 8) {
      s0_ += word(bytes + i) + s1_;
      s1_ += word(bytes + i + 4) + s0_;
    }
  }
  bool is(const unsigned char* stored) const {
    // Stored checksums are big-endian under either magic; only the summed words change order.
    return big_endian_at(stored, 0) == s0_ && big_endian_at(stored, 4) == s1_;
  }

 private:
  uint32_t word(const unsigned char* bytes) const {
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return swap_ ? __builtin_bswap32(value) : value;
  }

  bool swap_;
  uint32_t s0_;
  uint32_t s1_;
};

struct Header {
  std::array<unsigned char, kHeaderBytes> bytes{};
  bool big_endian_words() const { return (big_endian_at(bytes.data(), 0) & 1u) != 0; }
  uint32_t page_size() const { return big_endian_at(bytes.data(), kPageSizeOffset); }
  bool has_magic() const {
    const uint32_t magic = big_endian_at(bytes.data(), 0);
    return magic == kMagicLittle || magic == kMagicBig;
  }
  // The header's own sum starts from zero; its stored result then seeds frame 1.
  bool checksum_holds() const {
    Checksum sum(big_endian_words(), {0, 0});
    sum.add(bytes.data(), kHeaderChecksumOffset);
    return sum.is(bytes.data() + kHeaderChecksumOffset);
  }
  bool salts_match(const unsigned char* frame) const {
    return std::memcmp(frame + kFrameSaltOffset, bytes.data() + kSaltOffset, kSaltBytes) == 0;
  }
};

bool read_header(ReadAt read_at, int fd, Header& header) {
  return read_exactly(read_at, fd, header.bytes.data(), header.bytes.size(), 0);
}

// Hands `each` frames [first, last] in order, each as its header followed by its page, until
// it answers false. False when a read failed or came short.
template <class Each>
bool for_each_frame(ReadAt read_at, int fd, uint32_t page_size, uint32_t first, uint32_t last,
                    Each&& each) {
  const std::size_t frame_bytes = kFrameHeaderBytes + page_size;
  // A 4 KiB page makes a frame of 4120 bytes, so 254 fit in a piece; a 64 KiB page leaves room for
  // 15.
  const std::size_t per_piece = std::max<std::size_t>(1, kPieceBytes / frame_bytes);
  // Needs first <= last, or the unsigned count wraps; both callers return early on an empty range.
  // A short range gets a buffer of its own size instead of a full piece.
  std::vector<unsigned char> piece(std::min<std::size_t>(per_piece, last - first + 1) *
                                   frame_bytes);
  for (uint32_t start = first; start <= last;) {
    const auto count = static_cast<uint32_t>(std::min<std::size_t>(per_piece, last - start + 1));
    if (!read_exactly(read_at, fd, piece.data(), count * frame_bytes,
                      frame_offset(start, page_size))) {
      return false;
    }
    for (uint32_t n = 0; n < count; ++n) {
      // Stopping early is no read failure: the caller keeps the reason in its own variable.
      if (!each(piece.data() + n * frame_bytes)) return true;
    }
    start += count;
  }
  return true;
}

// Moves `sum` on even when the frame then fails, so after a false answer the sum is of no use for
// later frames. The salts and the stored checksum, bytes 8 to 23 of the frame header, are not
// summed.
bool frame_holds(const Header& header, Checksum& sum, const unsigned char* frame,
                 uint32_t page_size) {
  if (!header.salts_match(frame)) return false;
  sum.add(frame, kFrameChecksummedBytes);
  sum.add(frame + kFrameHeaderBytes, page_size);
  return sum.is(frame + kFrameChecksumOffset);
}

}  // namespace

ChainCheck check_frame_chain(ReadAt read_at, int fd, uint32_t page_size, uint32_t first,
                             uint32_t last) {
  if (first > last) return ChainCheck::kSound;
  Header header;
  if (!read_header(read_at, fd, header)) return ChainCheck::kUnreadable;
  if (!header.has_magic()) return ChainCheck::kBroken;
  std::array<uint32_t, 2> start{};
  if (first == 1) {
    if (!header.checksum_holds()) return ChainCheck::kBroken;
    start = {big_endian_at(header.bytes.data(), kHeaderChecksumOffset),
             big_endian_at(header.bytes.data(), kHeaderChecksumOffset + 4)};
  } else {
    // For first = 5 and a 4 KiB page, frame 4 starts at 32 + 3 * 4120 = 12392 and its checksum
    // lies 16 bytes further on.
    std::array<unsigned char, kFrameHeaderBytes> before{};
    if (!read_exactly(read_at, fd, before.data(), before.size(),
                      frame_offset(first - 1, page_size))) {
      return ChainCheck::kUnreadable;
    }
    start = {big_endian_at(before.data(), kFrameChecksumOffset),
             big_endian_at(before.data(), kFrameChecksumOffset + 4)};
  }
  Checksum sum(header.big_endian_words(), start);
  bool holds = true;
  const bool read =
      for_each_frame(read_at, fd, page_size, first, last, [&](const unsigned char* frame) {
        holds = frame_holds(header, sum, frame, page_size);
        return holds;
      });
  if (!read) return ChainCheck::kUnreadable;
  return holds ? ChainCheck::kSound : ChainCheck::kBroken;
}

std::optional<WalContents> read_wal_contents(int fd) {
  Header header;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !read_header(&::pread, fd, header) || !header.has_magic()) {
    return std::nullopt;
  }
  const uint32_t page_size = header.page_size();
  // The frame size, the piece size and the checksum's steps of 8 bytes all rest on this page size,
  // so it is checked before any of them is used.
  if (page_size < 512 || page_size > 65536 || !std::has_single_bit(page_size)) return std::nullopt;
  const off_t frame_bytes = static_cast<off_t>(kFrameHeaderBytes + page_size);
  // The division drops an unfinished last frame: 8372 bytes with a 4 KiB page hold 2 frames, and
  // the 100 bytes left over are ignored.
  const auto frames = static_cast<uint32_t>(
      std::max<off_t>(0, info.st_size - static_cast<off_t>(kHeaderBytes)) / frame_bytes);
  WalContents contents;
  // A header failing its checksum makes the recovery take no frame at all.
  bool chain_holds = header.checksum_holds();
  Checksum sum(header.big_endian_words(),
               {big_endian_at(header.bytes.data(), kHeaderChecksumOffset),
                big_endian_at(header.bytes.data(), kHeaderChecksumOffset + 4)});
  if (frames == 0) return contents;
  const bool read =
      for_each_frame(&::pread, fd, page_size, 1, frames, [&](const unsigned char* frame) {
        const bool commit = big_endian_at(frame, kFrameCommitOffset) != 0;
        // Once false it stays false: a later frame cannot be checked without the sum of the one
        // that failed.
        if (chain_holds) chain_holds = frame_holds(header, sum, frame, page_size);
        if (chain_holds) {
          contents.commits_kept += commit ? 1 : 0;
        } else if (commit && header.salts_match(frame)) {
          // Frames of an earlier run of the -wal carry other salts: those were never the library's.
          ++contents.commits_dropped;
        }
        // Goes on after a break, since the dropped commits lie beyond it.
        return true;
      });
  if (!read) return std::nullopt;
  return contents;
}

}  // namespace vorn
