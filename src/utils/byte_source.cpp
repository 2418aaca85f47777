/*
 * Serves bounds-checked reads from memory, a file descriptor or a window of another source. Each
 * read_at tests its range with within before it copies, reads or forwards. FileSource sends large
 * reads straight to pread and answers small ones from a buffer that fill replaces on a miss.
 */
#include "utils/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn {
namespace {

constexpr size_t kFileBufferBytes = 8192;

// Subtracting only once offset <= size holds avoids the wrap-around that offset + length could
// suffer.
bool within(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Reads all of `out` at `offset`, through short reads and interruptions.
bool pread_all(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SpanSource::read_at(uint64_t offset, std::span<uint8_t> out) {
  if (!within(offset, out.size(), bytes_.size())) return false;
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

bool FileSource::fill(uint64_t offset) {
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kFileBufferBytes, size_ - offset)));
  buffer_offset_ = offset;
  if (pread_all(fd_, offset, buffer_)) return true;
  // With the buffer empty, the next non-empty read misses and tries again instead of getting bytes
  // that never arrived.
  buffer_.clear();
  return false;
}

bool FileSource::read_at(uint64_t offset, std::span<uint8_t> out) {
  if (!within(offset, out.size(), size_)) return false;
  if (out.size() >= kFileBufferBytes) return pread_all(fd_, offset, out);
  const bool buffered =
      offset >= buffer_offset_ && within(offset - buffer_offset_, out.size(), buffer_.size());
  // One fill is enough: `out` is shorter than the buffer and ends within size_.
  if (!buffered && !fill(offset)) return false;
  std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(offset - buffer_offset_), out.size(),
              out.begin());
  return true;
}

bool SubSource::read_at(uint64_t offset, std::span<uint8_t> out) {
  return within(offset, out.size(), size_) && whole_.read_at(offset_ + offset, out);
}

}  // namespace vorn
