// A file descriptor closed when its owner goes out of scope.
#pragma once

#include <unistd.h>

namespace vorn {

struct OwnedFd {
  explicit OwnedFd(int fd) : fd(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }

  int fd;
};

}  // namespace vorn
