// The file operations of the library commands that fail for reasons a test cannot produce
// with permissions (the tests run as root) or without a foreign file system: a removal, after
// which the commands must keep the photo's library row, and the metadata steps of an export,
// which a FAT stick or a network share refuses. Tests install their own FileOps in AppState.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <system_error>

namespace vorn {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Removes the directory entry at `path`, a photo beneath the library folder `folder`, for
  // good (no recycle bin): a link itself, never its target, and never a folder. The entry is
  // reached through PlaceBeneath, so a folder on the way swapped for a link is refused
  // (BeneathRefusal) and nothing outside the folder is removed. Returns the operating system's
  // error or the refusal, empty on success; a path that names nothing fails with
  // std::errc::no_such_file_or_directory.
  virtual std::error_code remove_file(const std::string& folder, const std::string& path) = 0;

  // True only when `path` (beneath `folder`, reached the same way) certainly names nothing
  // now. A path that cannot be examined, or is reached only through a link, counts as present,
  // so a caller never forgets a file it could not see.
  virtual bool is_absent(const std::string& folder, const std::string& path) = 0;

  // Gives the open file `fd` the permission bits `mode`, or its access and modification times.
  // A file system that cannot store them refuses with the operating system's error.
  virtual std::error_code set_permissions(int fd, mode_t mode) = 0;
  virtual std::error_code set_times(int fd, const timespec& accessed, const timespec& modified) = 0;
};

// The real file system. Thread-safe; shared by every caller.
std::shared_ptr<FileOps> system_file_ops();

}  // namespace vorn
