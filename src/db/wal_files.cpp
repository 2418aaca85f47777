#include "db/wal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "db/wal_format.h"
#include "db/wal_frames.h"

namespace vorn {

namespace {

using wal_format::big_endian_at;

// The -shm starts with two copies of the index header, 48 bytes each, in the host's byte order
// (SQLite trusts them only when they agree, the first says it was written and its checksum
// holds), then the checkpoint record, whose first field counts the frames copied into the
// library file.
constexpr std::size_t kIndexHeaderBytes = 48;
constexpr std::size_t kIndexVersionOffset = 0;
constexpr std::size_t kIndexWrittenOffset = 12;
constexpr std::size_t kIndexPageSizeOffset = 14;
constexpr std::size_t kIndexFramesOffset = 16;
constexpr std::size_t kIndexFrameChecksumOffset = 24;
constexpr std::size_t kIndexSaltOffset = 32;
constexpr std::size_t kIndexChecksumOffset = 40;
constexpr std::size_t kBackfilledOffset = 2 * kIndexHeaderBytes;
constexpr std::size_t kIndexBytes = kBackfilledOffset + sizeof(uint32_t);
// The only layout of the index SQLite has written since WAL mode came (3.7.0).
constexpr uint32_t kIndexVersion = 3007000;
// Reads of a header that another connection keeps changing before the look gives up.
constexpr int kIndexReads = 8;

template <class T>
T native_at(const unsigned char* bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The header's own checksum: SQLite's running sum over its first 40 bytes as native words.
bool index_checksum_holds(const unsigned char* header) {
  uint32_t s0 = 0;
  uint32_t s1 = 0;
  for (std::size_t i = 0; i < kIndexChecksumOffset; i += 8) {
    s0 += native_at<uint32_t>(header, i) + s1;
    s1 += native_at<uint32_t>(header, i + 4) + s0;
  }
  return native_at<uint32_t>(header, kIndexChecksumOffset) == s0 &&
         native_at<uint32_t>(header, kIndexChecksumOffset + 4) == s1;
}

void open_for_reading(std::optional<OwnedFd>& slot, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) slot.emplace(fd);
}

// Frames a run of the -wal once held stay in it until the run ends (new salts).
bool same_run(const WalIndex& a, const WalIndex& b) {
  return a.salt == b.salt && a.page_size == b.page_size;
}

}  // namespace

bool is_damage(WalState state) {
  return state != WalState::kSound && state != WalState::kCannotTell;
}

WalFiles::WalFiles(const std::string& library_path, const std::atomic<wal_format::ReadAt>& read_at)
    : wal_path_(library_path + "-wal"), shm_path_(library_path + "-shm"), read_at_(&read_at) {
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

WalFinding WalFiles::inspect(WalLook look) const {
  if (!watching()) return {};
  struct stat info {};
  if (::stat(wal_path_.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {WalState::kWalLeftPath, std::nullopt};
  } else if (info.st_dev != wal_device_ || info.st_ino != wal_inode_) {
    return {WalState::kWalLeftPath, std::nullopt};
  }
  if (::fstat(shm_fd_->fd, &info) != 0) return {WalState::kCannotTell, std::nullopt};
  off_t longest = shm_size_.load();
  if (info.st_size < longest) return {WalState::kShmCutShort, std::nullopt};
  while (info.st_size > longest && !shm_size_.compare_exchange_weak(longest, info.st_size)) {
  }
  // The index read again after the -wal: a checkpoint of another connection in between (a
  // -wal started over) makes the look start again. Frames committed meanwhile change nothing
  // of what was read: SQLite writes a frame of a run once.
  for (int attempt = 0; attempt < kIndexReads; ++attempt) {
    const std::optional<WalIndex> before = read_index();
    if (!before) return {WalState::kCannotTell, std::nullopt};
    const WalState state = check_wal(*before, look);
    const std::optional<WalIndex> after = read_index();
    if (!after || !same_run(*after, *before)) continue;
    if (state == WalState::kSound && index_went_back()) return {WalState::kShmWentBack, before};
    return {state, before};
  }
  return {WalState::kCannotTell, std::nullopt};
}

WalState WalFiles::check_open_wal() const {
  if (!watching()) return WalState::kSound;
  const std::optional<WalIndex> index = read_index();
  if (!index) return WalState::kCannotTell;
  return check_wal(*index, WalLook::kEveryFrameToCopy);
}

std::optional<WalIndex> WalFiles::latest() const {
  const MutexLock lock(latest_mutex_);
  return latest_;
}

bool WalFiles::index_went_back() const {
  const MutexLock lock(latest_mutex_);
  const std::optional<WalIndex> now = read_index();
  if (!now) return false;  // being written: the next look tells
  if (latest_ && same_run(*latest_, *now) && now->frames < latest_->frames) return true;
  latest_ = now;
  return false;
}

bool WalFiles::read_exactly(int fd, unsigned char* into, std::size_t size, off_t offset) const {
  return wal_format::read_exactly(read_at_->load(), fd, into, size, offset);
}

std::optional<WalIndex> WalFiles::read_index() const {
  std::array<unsigned char, kIndexBytes> bytes{};
  if (!read_exactly(shm_fd_->fd, bytes.data(), bytes.size(), 0)) return std::nullopt;
  const unsigned char* header = bytes.data();
  if (native_at<uint32_t>(header, kIndexVersionOffset) != kIndexVersion ||
      header[kIndexWrittenOffset] == 0 ||
      std::memcmp(header, header + kIndexHeaderBytes, kIndexHeaderBytes) != 0 ||
      !index_checksum_holds(header)) {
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

WalState WalFiles::check_wal(const WalIndex& index, WalLook look) const {
  using namespace wal_format;
  // No frame named: the next commit writes the -wal afresh from its start, whatever it holds.
  if (!watching() || index.frames == 0) return WalState::kSound;
  const off_t frame_bytes = static_cast<off_t>(kFrameHeaderBytes + index.page_size);
  const off_t last_frame = frame_offset(index.frames, index.page_size);
  struct stat info {};
  if (::fstat(wal_fd_->fd, &info) != 0) return WalState::kCannotTell;
  if (info.st_size < last_frame + frame_bytes) return WalState::kWalCutShort;
  std::array<unsigned char, kHeaderBytes> header{};
  std::array<unsigned char, kFrameHeaderBytes> frame{};
  // A read that fails or comes short of a -wal long enough tells nothing; a cut made while
  // it ran shows in the size at the next look.
  if (!read_exactly(wal_fd_->fd, header.data(), header.size(), 0) ||
      !read_exactly(wal_fd_->fd, frame.data(), frame.size(), last_frame)) {
    return WalState::kCannotTell;
  }
  const uint32_t magic = big_endian_at(header.data(), 0);
  const bool header_matches =
      (magic == kMagicLittle || magic == kMagicBig) &&
      big_endian_at(header.data(), kPageSizeOffset) == index.page_size &&
      std::memcmp(header.data() + kSaltOffset, index.salt.data(), index.salt.size()) == 0;
  const bool last_frame_matches =
      big_endian_at(frame.data(), kFrameCommitOffset) != 0 &&
      std::memcmp(frame.data() + kFrameSaltOffset, index.salt.data(), index.salt.size()) == 0 &&
      big_endian_at(frame.data(), kFrameChecksumOffset) == index.last_frame_checksum[0] &&
      big_endian_at(frame.data(), kFrameChecksumOffset + 4) == index.last_frame_checksum[1];
  if (!header_matches || !last_frame_matches) return WalState::kWalOverwritten;
  if (look == WalLook::kEnds || index.all_in_library_file()) return WalState::kSound;
  switch (check_frame_chain(read_at_->load(), wal_fd_->fd, index.page_size, index.backfilled + 1,
                            index.frames)) {
    case ChainCheck::kSound:
      return WalState::kSound;
    case ChainCheck::kBroken:
      return WalState::kWalFrameBroken;
    case ChainCheck::kUnreadable:
      break;
  }
  return WalState::kCannotTell;
}

}  // namespace vorn
