#include "platform/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

namespace {

class SystemFileOps final : public FileOps {
 public:
  std::error_code remove_file(const std::string& path) override {
    // unlink, not std::filesystem::remove: that would also remove an empty folder that took
    // the photo's place.
    if (::unlink(path.c_str()) == 0) return {};
    return {errno, std::generic_category()};
  }

  bool is_absent(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return false;
    // ENOTDIR: a component of the path is no longer a folder, so nothing is at the path.
    return errno == ENOENT || errno == ENOTDIR;
  }

  std::error_code set_permissions(int fd, mode_t mode) override {
    if (::fchmod(fd, mode) == 0) return {};
    return {errno, std::generic_category()};
  }

  std::error_code set_times(int fd, const timespec& accessed, const timespec& modified) override {
    const timespec times[2] = {accessed, modified};
    if (::futimens(fd, times) == 0) return {};
    return {errno, std::generic_category()};
  }
};

}  // namespace

std::shared_ptr<FileOps> system_file_ops() {
  static const std::shared_ptr<FileOps> ops = std::make_shared<SystemFileOps>();
  return ops;
}

}  // namespace vorn
