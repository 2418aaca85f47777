// Opening a file that a user, a page or the library names, for reading. Opening a FIFO blocks
// until a writer comes (for ever, holding the command thread behind it), and a device or a
// socket is no photo: the file is opened with O_NONBLOCK, which makes such an open return at
// once, and refused unless it is a regular file (links followed). O_NONBLOCK does not change
// how a regular file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "utils/result.h"

namespace vorn {

class RegularFile {
 public:
  // Fails with "the path holds a NUL byte", the system's error of the open, or "not a regular
  // file" (a folder, a FIFO, a device, a socket).
  static Result<RegularFile> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // "/proc/self/fd/N": the very file opened, for readers that take a path. Valid while this
  // object lives.
  std::string path_through_fd() const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vorn
