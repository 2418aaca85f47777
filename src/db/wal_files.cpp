#include "db/wal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "utils/byte_order.h"

namespace vorn {

namespace {

// The -wal: a 32-byte header (big-endian magic, version, page size, checkpoint number, two
// salts, two checksums), then per frame a 24-byte header (page number, the library's size in
// pages for a commit frame, the two salts, two checksums) and one page.
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr std::size_t kWalPageSizeOffset = 8;
constexpr std::size_t kWalSaltOffset = 16;
constexpr std::size_t kFrameCommitOffset = 4;
constexpr std::size_t kFrameSaltOffset = 8;
constexpr std::size_t kFrameChecksumOffset = 16;
constexpr uint32_t kWalMagicLittle = 0x377f0682;
constexpr uint32_t kWalMagicBig = 0x377f0683;

// The -shm starts with two copies of the index header, 48 bytes each, in the host's byte order
// (SQLite trusts them only when they agree and the first says it was written), then the
// checkpoint record, whose first field counts the frames copied into the library file.
constexpr std::size_t kIndexHeaderBytes = 48;
constexpr std::size_t kIndexWrittenOffset = 12;
constexpr std::size_t kIndexPageSizeOffset = 14;
constexpr std::size_t kIndexFramesOffset = 16;
constexpr std::size_t kIndexFrameChecksumOffset = 24;
constexpr std::size_t kIndexSaltOffset = 32;
constexpr std::size_t kBackfilledOffset = 2 * kIndexHeaderBytes;
constexpr std::size_t kIndexBytes = kBackfilledOffset + sizeof(uint32_t);
// Reads of a header that another connection keeps changing before the look gives up.
constexpr int kIndexReads = 8;

bool read_exactly(int fd, unsigned char* into, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

uint32_t big_endian_at(const unsigned char* bytes, std::size_t offset) {
  return static_cast<uint32_t>(load_big_endian(std::span<const uint8_t>(bytes + offset, 4)));
}

template <class T>
T native_at(const unsigned char* bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void open_for_reading(std::optional<OwnedFd>& slot, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) slot.emplace(fd);
}

}  // namespace

WalFiles::WalFiles(const std::string& library_path)
    : wal_path_(library_path + "-wal"), shm_path_(library_path + "-shm") {
  open_for_reading(wal_fd_, wal_path_);
  open_for_reading(shm_fd_, shm_path_);
  struct stat info {};
  if (!wal_fd_ || !shm_fd_ || ::fstat(wal_fd_->fd, &info) != 0) {
    wal_fd_.reset();
    return;
  }
  wal_device_ = info.st_dev;
  wal_inode_ = info.st_ino;
  if (::fstat(shm_fd_->fd, &info) == 0) shm_size_ = info.st_size;
}

WalFinding WalFiles::inspect() const {
  if (!watching()) return {};
  struct stat info {};
  if (::stat(wal_path_.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {WalState::kWalLeftPath, std::nullopt};
  } else if (info.st_dev != wal_device_ || info.st_ino != wal_inode_) {
    return {WalState::kWalLeftPath, std::nullopt};
  }
  if (::fstat(shm_fd_->fd, &info) != 0) return {};
  off_t longest = shm_size_.load();
  if (info.st_size < longest) return {WalState::kShmCutShort, std::nullopt};
  while (info.st_size > longest && !shm_size_.compare_exchange_weak(longest, info.st_size)) {
  }
  // The index read again after the -wal: a commit or checkpoint of another connection in
  // between (a -wal started over, frames added) makes the look start again.
  for (int attempt = 0; attempt < kIndexReads; ++attempt) {
    const std::optional<WalIndex> before = read_index();
    if (!before) return {};  // never written, or being written: SQLite reads it again itself
    const WalState state = check_wal(*before);
    const std::optional<WalIndex> after = read_index();
    if (after == before) return {state, before};
  }
  return {};
}

std::optional<WalIndex> WalFiles::read_index() const {
  std::array<unsigned char, kIndexBytes> bytes{};
  if (!read_exactly(shm_fd_->fd, bytes.data(), bytes.size(), 0)) return std::nullopt;
  const unsigned char* header = bytes.data();
  if (header[kIndexWrittenOffset] == 0 ||
      std::memcmp(header, header + kIndexHeaderBytes, kIndexHeaderBytes) != 0) {
    return std::nullopt;
  }
  WalIndex index;
  // Stored in 16 bits: 65536 as 1.
  const auto page = native_at<uint16_t>(header, kIndexPageSizeOffset);
  index.page_size = (page & 0xfe00u) + ((page & 0x0001u) << 16);
  index.frames = native_at<uint32_t>(header, kIndexFramesOffset);
  index.backfilled = native_at<uint32_t>(header, kBackfilledOffset);
  index.last_frame_checksum = native_at<std::array<uint32_t, 2>>(header, kIndexFrameChecksumOffset);
  std::memcpy(index.salt.data(), header + kIndexSaltOffset, index.salt.size());
  return index;
}

WalState WalFiles::check_wal(const WalIndex& index) const {
  // No frame named: the next commit writes the -wal afresh from its start, whatever it holds.
  if (!watching() || index.frames == 0) return WalState::kSound;
  const off_t frame_bytes = static_cast<off_t>(kFrameHeaderBytes + index.page_size);
  const off_t last_frame = static_cast<off_t>(kWalHeaderBytes) + (index.frames - 1) * frame_bytes;
  struct stat info {};
  if (::fstat(wal_fd_->fd, &info) != 0) return WalState::kSound;
  if (info.st_size < last_frame + frame_bytes) return WalState::kWalCutShort;
  std::array<unsigned char, kWalHeaderBytes> header{};
  std::array<unsigned char, kFrameHeaderBytes> frame{};
  if (!read_exactly(wal_fd_->fd, header.data(), header.size(), 0) ||
      !read_exactly(wal_fd_->fd, frame.data(), frame.size(), last_frame)) {
    return WalState::kWalCutShort;  // cut while it was read
  }
  const uint32_t magic = big_endian_at(header.data(), 0);
  const bool header_matches =
      (magic == kWalMagicLittle || magic == kWalMagicBig) &&
      big_endian_at(header.data(), kWalPageSizeOffset) == index.page_size &&
      std::memcmp(header.data() + kWalSaltOffset, index.salt.data(), index.salt.size()) == 0;
  const bool last_frame_matches =
      big_endian_at(frame.data(), kFrameCommitOffset) != 0 &&
      std::memcmp(frame.data() + kFrameSaltOffset, index.salt.data(), index.salt.size()) == 0 &&
      big_endian_at(frame.data(), kFrameChecksumOffset) == index.last_frame_checksum[0] &&
      big_endian_at(frame.data(), kFrameChecksumOffset + 4) == index.last_frame_checksum[1];
  return header_matches && last_frame_matches ? WalState::kSound : WalState::kWalOverwritten;
}

}  // namespace vorn
