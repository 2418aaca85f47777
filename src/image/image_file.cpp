#include "image/image_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/os_error.h"
#include "utils/owned_fd.h"

namespace vorn {
namespace {

// Reads up to `bytes.size()` bytes from `offset` on; returns how many came.
Result<std::size_t> read_at(int fd, uint64_t offset, std::span<uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;  // shrank while reading: decode what is there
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

}  // namespace

Result<ImageFile> read_image_file(const std::filesystem::path& path, DecodeBudget& budget,
                                  const HeadCheck& head_check, const FileSystemCalls& calls) {
  OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return os_error(errno);
  struct stat info {};
  if (calls.status(file.fd, &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return make_error("the file is empty");
  if (size > kMaxDecodeAllocation) return make_error("the file is too large to decode");
  std::array<uint8_t, 16> head{};
  auto head_read = read_at(file.fd, 0, head);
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
  share.file_bytes = data;
  ImageFile read{{}, data, share.open_reading(size)};
  try {
    read.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return make_error("out of memory reading the file");
  }
  std::copy_n(head.begin(), *head_read, read.bytes.begin());
  auto rest = read_at(file.fd, *head_read, std::span(read.bytes).subspan(*head_read));
  if (!rest) return std::move(rest).take_error();
  read.bytes.resize(*head_read + *rest);
  return read;
}

}  // namespace vorn
