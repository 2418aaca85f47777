// A file descriptor closed when its owner goes out of scope.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace vorn {

struct OwnedFd {
  explicit OwnedFd(int fd) : fd(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close_now(); }

  // Closes now and reports the error (0 or an errno): a write-back failure can surface only
  // at close.
  int close_now() {
    const int result = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return result == 0 ? 0 : errno;
  }

  int fd;
};

}  // namespace vorn
