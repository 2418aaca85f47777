// The file removals of the library commands, behind an interface: a removal can fail for
// reasons a test cannot produce with permissions (the tests run as root), and the commands
// must then keep the photo's library row. Tests install their own FileOps in AppState.
#pragma once

#include <memory>
#include <string>
#include <system_error>

namespace vorn {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Removes the directory entry at `path` for good (no recycle bin): a link itself, never
  // its target, and never a folder. Returns the operating system's error, empty on success;
  // a path that names nothing fails with std::errc::no_such_file_or_directory.
  virtual std::error_code remove_file(const std::string& path) = 0;

  // True only when `path` certainly names nothing now. A path that cannot be examined counts
  // as present, so a caller never forgets a file it could not see.
  virtual bool is_absent(const std::string& path) = 0;
};

// The real file system. Thread-safe; shared by every caller.
std::shared_ptr<FileOps> system_file_ops();

}  // namespace vorn
