#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/place_beneath.h"

namespace vorn {

namespace {

class SystemFileOps final : public FileOps {
 public:
  std::error_code remove_file(const std::string& folder, const std::string& path) override {
    auto [place, refused] = PlaceBeneath::open(folder, path);
    if (refused) return refused;
    // unlinkat without AT_REMOVEDIR, not std::filesystem::remove: that would also remove an
    // empty folder that took the photo's place.
    if (::unlinkat(place.folder_fd(), place.name().c_str(), 0) == 0) return {};
    return {errno, std::generic_category()};
  }

  bool is_absent(const std::string& folder, const std::string& path) override {
    auto [place, refused] = PlaceBeneath::open(folder, path);
    // ENOTDIR: a component of the path is no longer a folder, so nothing is at the path.
    if (refused) return names_nothing(refused);
    struct stat info {};
    if (::fstatat(place.folder_fd(), place.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      return false;
    }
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
