#include "image/image_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "image/decode_limits.h"
#include "utils/os_error.h"
#include "utils/owned_fd.h"

namespace vorn {
namespace {

// What the first piece of a read holds room for: a photo's whole file in one read and one
// buffer, while a file system that reports far more than it yields costs no more than this.
constexpr uint64_t kFirstPiece = uint64_t{16} << 20;

// Reads into `bytes` from `offset` on until they are full or the file ends; returns how many
// came.
Result<std::size_t> read_at(int fd, uint64_t offset, std::span<uint8_t> bytes,
                            const FileSystemCalls& calls) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        calls.read(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;  // ended before its reported size: decode what is there
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The bytes of the first `size` of the file that lie outside its holes, walked from data to
// hole with lseek. A seek that fails otherwise than by finding no more data (ENXIO) leaves the
// rest counted as data, as does a file system without holes, which reports all of it as data.
uint64_t data_bytes(int fd, uint64_t size, const FileSystemCalls& calls) {
  uint64_t data = 0;
  for (uint64_t at = 0; at < size;) {
    const off_t start = calls.seek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (start < 0) return errno == ENXIO ? data : data + (size - at);
    const off_t end = calls.seek(fd, start, SEEK_HOLE);
    // Each step moves on, whatever the file system answers: the walk always ends.
    if (end <= start || static_cast<uint64_t>(start) < at) return data + (size - at);
    const uint64_t from = std::min<uint64_t>(static_cast<uint64_t>(start), size);
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(end), size);
    data += to - from;
    at = static_cast<uint64_t>(end);
  }
  return data;
}

// The room to read into once `room` is full: twice as much, at least the first piece, at most
// the reported size. Room beyond the file's own share is drawn from the budget's floor, which
// few decodes hold at once: it is asked for up to the reported size in one piece, so that two
// such files are not read side by side, each holding a part of the floor and wanting more.
uint64_t next_room(uint64_t room, uint64_t size, const DecodeShare& share) {
  const uint64_t next = std::min(size, std::max(kFirstPiece, 2 * room));
  return share.floor_part(next, size) > 0 ? size : next;
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() { std::free(data_); }

bool FileBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // realloc, not a new buffer filled with zeros: a mapped buffer grows by moving its pages,
  // and pages nothing is read into are never touched.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

Result<ImageFile> read_image_file(const std::filesystem::path& path, DecodeBudget& budget,
                                  const HeadCheck& head_check, const FileSystemCalls& calls,
                                  DecodeReservation memory) {
  OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return os_error(errno);
  struct stat info {};
  if (calls.status(file.fd, &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return make_error("the file is empty");
  if (size > kMaxDecodeAllocation) return make_error("the file is too large to decode");
  std::array<uint8_t, 16> head{};
  auto head_read = read_at(file.fd, 0, head, calls);
  if (!head_read) return std::move(head_read).take_error();
  if (auto accepted = head_check(std::span(head).first(*head_read)); !accepted) {
    return std::move(accepted).take_error();
  }
  const uint64_t data = data_bytes(file.fd, size, calls);
  if (size > decode_memory_limit(data)) {
    return make_error(
        fmt::format("the file is sparse: {} bytes of which {} hold data", size, data));
  }
  DecodeShare share;
  share.budget = &budget;
  share.data_bytes = data;
  auto reserve = [&](uint64_t bytes) {
    return budget.reserve(bytes, share.floor_part(bytes, size));
  };
  // A reservation the caller brought is used whole; otherwise this one holds nothing before,
  // so waiting for it holds nothing up.
  uint64_t room = std::max(next_room(0, size, share), std::min(size, memory.bytes()));
  if (memory.bytes() == 0) memory = reserve(room);
  ImageFile read;
  for (;;) {
    if (room > memory.bytes() && !memory.try_grow(room, share.floor_part(room, size))) {
      // Waiting with the bytes read so far would hold them while others wait for this one:
      // they go, and the file is read again from the start under what it is now known to need.
      read.bytes = FileBytes();
      memory = DecodeReservation();
      memory = reserve(room);
    }
    if (!read.bytes.reserve(room)) return make_error("out of memory reading the file");
    auto came = read_at(file.fd, read.bytes.size(), read.bytes.room(), calls);
    if (!came) return std::move(came).take_error();
    read.bytes.add(*came);
    if (read.bytes.size() < room || room == size) break;
    room = next_room(room, size, share);
  }
  read.data_bytes = std::min<uint64_t>(data, read.bytes.size());
  read.memory.reservation = std::move(memory);
  return read;
}

}  // namespace vorn
