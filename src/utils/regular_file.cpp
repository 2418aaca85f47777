/*
 * Opens a path for reading and hands out an object that owns the descriptor and closes it once,
 * with moves leaving -1 behind.
 */
#include "utils/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorn {

Result<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  // c_str() ends at the first NUL, so "a\0b" would otherwise open "a".
  if (path.native().find('\0') != std::string::npos) return make_error("the path holds a NUL byte");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return make_error(std::generic_category().message(errno));
  struct stat info {};
  // Asks the descriptor, not the path, so the answer holds for the file opened even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return make_error("not a regular file");
  }
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size));
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::path_through_fd() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace vorn
