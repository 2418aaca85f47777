// The byte layout of SQLite's -wal as its file format document gives it, and the reads that
// take it from disk; shared by the look at the -wal (db/wal_files) and the walk of its frames
// (db/wal_frames).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/byte_order.h"

namespace vorn::wal_format {

// A 32-byte header (big-endian magic, version, page size, checkpoint number, two salts, two
// checksums of the header's first 24 bytes), then per frame a 24-byte header (page number,
// the library's size in pages for a commit frame, the two salts, two checksums) and one page.
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::size_t kHeaderChecksumOffset = 24;
inline constexpr std::size_t kFrameHeaderBytes = 24;
inline constexpr std::size_t kPageSizeOffset = 8;
inline constexpr std::size_t kSaltOffset = 16;
inline constexpr std::size_t kSaltBytes = 8;
inline constexpr std::size_t kFrameCommitOffset = 4;
inline constexpr std::size_t kFrameSaltOffset = 8;
inline constexpr std::size_t kFrameChecksumOffset = 16;
// The checksummed part of a frame header: page number and commit size.
inline constexpr std::size_t kFrameChecksummedBytes = 8;
// The low bit says in which byte order the checksums read the file's 32-bit words.
inline constexpr uint32_t kMagicLittle = 0x377f0682;
inline constexpr uint32_t kMagicBig = 0x377f0683;

inline off_t frame_offset(uint32_t frame, uint32_t page_size) {
  return static_cast<off_t>(kHeaderBytes) +
         static_cast<off_t>(frame - 1) * static_cast<off_t>(kFrameHeaderBytes + page_size);
}

inline uint32_t big_endian_at(const unsigned char* bytes, std::size_t offset) {
  return static_cast<uint32_t>(load_big_endian(std::span<const uint8_t>(bytes + offset, 4)));
}

// The call that reads the -wal and -shm: ::pread, unless a test puts in one that fails as a
// failing disk would.
using ReadAt = ssize_t (*)(int fd, void* into, std::size_t size, off_t offset);

// False on a failed read and on the file's end before `size` bytes.
inline bool read_exactly(ReadAt read_at, int fd, unsigned char* into, std::size_t size,
                         off_t offset) {
  while (size > 0) {
    const ssize_t got = read_at(fd, into, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace vorn::wal_format
