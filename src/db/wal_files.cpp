#include "db/wal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

// A -wal's first four bytes: its magic number, big-endian, in one of two checksum orders.
constexpr std::array<unsigned char, 4> kWalMagicBig = {0x37, 0x7f, 0x06, 0x83};
constexpr std::array<unsigned char, 4> kWalMagicLittle = {0x37, 0x7f, 0x06, 0x82};
// The two copies of the -shm's index header, 48 bytes each, that SQLite checks before it
// trusts the index: blanked, they read as never written.
constexpr std::size_t kShmHeaderBytes = 96;
// In each header copy: the committed frame count, the -wal's salt, whether it was written.
constexpr std::size_t kIndexFramesOffset = 16;
constexpr std::size_t kIndexSaltOffset = 32;
constexpr std::size_t kIndexWrittenOffset = 12;
// The checkpoint record after the header copies starts with the frames it copied.
constexpr std::size_t kBackfilledOffset = kShmHeaderBytes;

void open_into(std::optional<OwnedFd>& slot, const std::string& path, int flags) {
  slot.reset();
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) slot.emplace(fd);
}

bool has_wal_magic(int fd) {
  std::array<unsigned char, 4> start{};
  if (::pread(fd, start.data(), start.size(), 0) != static_cast<ssize_t>(start.size())) {
    return false;
  }
  return start == kWalMagicBig || start == kWalMagicLittle;
}

}  // namespace

WalFiles::WalFiles(std::string library_path)
    : wal_path_(library_path + "-wal"), shm_path_(std::move(library_path) + "-shm") {}

WalFiles::Damage WalFiles::inspect() const {
  Damage damage;
  if (wal_) {
    struct stat info {};
    if (::stat(wal_path_.c_str(), &info) != 0) {
      damage.wal_left_path = errno == ENOENT || errno == ENOTDIR;
    } else if (info.st_dev != wal_->device || info.st_ino != wal_->inode) {
      damage.wal_left_path = true;
    } else if (info.st_size < wal_->size) {
      damage.wal_cut_short = true;
    } else if (info.st_size != wal_->size && info.st_size >= 4 && wal_fd_) {
      // Cut short and written on past the cut: the start is a hole.
      damage.wal_cut_short = !has_wal_magic(wal_fd_->fd);
    }
  }
  if (shm_fd_) {
    struct stat info {};
    damage.shm_cut_short = ::fstat(shm_fd_->fd, &info) == 0 && info.st_size < shm_size_;
  }
  return damage;
}

std::optional<WalFiles::Index> WalFiles::index() const {
  if (!shm_fd_) return std::nullopt;
  std::array<unsigned char, kBackfilledOffset + sizeof(uint32_t)> start{};
  if (::pread(shm_fd_->fd, start.data(), start.size(), 0) != static_cast<ssize_t>(start.size())) {
    return std::nullopt;
  }
  const std::size_t copy = kShmHeaderBytes / 2;
  if (start[kIndexWrittenOffset] == 0 ||
      std::memcmp(start.data(), start.data() + copy, copy) != 0) {
    return std::nullopt;
  }
  // Written in the host's byte order, by SQLite in this process or another on this machine.
  Index index;
  std::memcpy(&index.frames, start.data() + kIndexFramesOffset, sizeof index.frames);
  std::memcpy(&index.backfilled, start.data() + kBackfilledOffset, sizeof index.backfilled);
  std::memcpy(index.salt.data(), start.data() + kIndexSaltOffset, index.salt.size());
  return index;
}

void WalFiles::remember() {
  if (wal_path_.empty()) return;
  struct stat info {};
  if (::stat(wal_path_.c_str(), &info) == 0) {
    if (!wal_ || wal_->device != info.st_dev || wal_->inode != info.st_ino) {
      open_into(wal_fd_, wal_path_, O_RDWR);
      if (!wal_fd_) open_into(wal_fd_, wal_path_, O_RDONLY);  // a library opened read-only
    }
    wal_ = Noted{info.st_dev, info.st_ino, info.st_size};
  }
  if (!shm_fd_) open_into(shm_fd_, shm_path_, O_RDWR);
  if (shm_fd_ && ::fstat(shm_fd_->fd, &info) == 0) shm_size_ = info.st_size;
}

void WalFiles::forget() {
  wal_.reset();
  wal_fd_.reset();
  shm_fd_.reset();
  shm_size_ = 0;
}

bool WalFiles::rebuild_index() {
  if (!shm_fd_) return false;
  const int fd = shm_fd_->fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (info.st_size < shm_size_ && ::ftruncate(fd, shm_size_) != 0) return false;
  const std::array<unsigned char, kShmHeaderBytes> blank{};
  return ::pwrite(fd, blank.data(), blank.size(), 0) == static_cast<ssize_t>(blank.size());
}

}  // namespace vorn
