#include "scanner/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// What one stat call answered: type, size and time at once, where std::filesystem would need
// three calls.
StatResult stat_result(int status, const struct stat& info) {
  if (status != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return StatMissing{};
    return StatUnreadable{std::strerror(errno)};
  }
  FileStat result;
  if (S_ISREG(info.st_mode)) {
    result.type = FileType::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    result.type = FileType::kDirectory;
  }
  result.size = static_cast<int64_t>(info.st_size);
  // tv_nsec lies in [0, 1e9), so tv_sec is already rounded down: -0.5 s reads as -1.
  result.mtime = static_cast<int64_t>(info.st_mtim.tv_sec);
  return result;
}

// For file systems whose listing leaves the type out: the entry itself, links not followed.
bool is_real_directory(int listing_fd, const char* name) {
  struct stat info {};
  return ::fstatat(listing_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A subdirectory opened through its parent's listing. O_NOFOLLOW: a directory swapped for a
// link since it was listed fails instead of leading the walk out of the tree.
DIR* open_below(DIR* parent, const char* name) {
  const int fd = ::openat(::dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return listing;
}

// Appends `name` to the path in `path` as std::filesystem::path's operator/ would.
void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

}  // namespace

StatResult DiskWalker::stat(const fs::path& path) {
  struct stat info {};
  const int status = ::stat(path.c_str(), &info);
  return stat_result(status, info);
}

StatResult DiskWalker::stat_entry(const WalkEntry& entry) {
  if (entry.is_root()) return stat(fs::path(entry.path));
  struct stat info {};
  // A listed name is the listing's own NUL-terminated text.
  const int status = ::fstatat(entry.listing_fd, entry.name.data(), &info, 0);
  return stat_result(status, info);
}

void DiskWalker::walk(const fs::path& root, const WalkVisitor& visitor) {
  const StatResult root_stat = stat(root);
  if (const auto* unreadable = std::get_if<StatUnreadable>(&root_stat)) {
    visitor.on_error(root.native(), unreadable->error);
    return;
  }
  if (std::holds_alternative<StatMissing>(root_stat)) {
    visitor.on_error(root.native(),
                     std::make_error_code(std::errc::no_such_file_or_directory).message());
    return;
  }
  // The root is entered even when it is a link to a directory.
  const bool root_is_dir = std::get<FileStat>(root_stat).type == FileType::kDirectory;
  const std::string root_name = root.filename().native();
  if (visitor.on_entry({.path = root.native(), .name = root_name, .enters = root_is_dir}) ==
          WalkAction::kSkipSubtree ||
      !root_is_dir) {
    return;
  }

  // One buffer holds the path of the entry being visited; each open level remembers how much
  // of it is its own path. An explicit stack keeps a deep tree off the thread's stack.
  std::string path = root.native();
  struct Level {
    size_t path_length;
    Listing listing;
  };
  std::vector<Level> stack;
  if (DIR* listing = ::opendir(root.c_str())) {
    stack.push_back({path.size(), Listing(listing)});
  } else {
    visitor.on_error(path, std::generic_category().message(errno));
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(level.listing.get());
    if (entry == nullptr) {
      // The rest of this listing is lost; say so and leave the directory.
      if (errno != 0) {
        const int error = errno;
        path.resize(level.path_length);
        visitor.on_error(path, std::generic_category().message(error));
      }
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    path.resize(level.path_length);
    append_name(path, name);
    DIR* parent = level.listing.get();
    // The listing's own type: a link to a directory reads as a link, so it is listed but not
    // entered, and no metadata call is made for the entry.
    const bool is_dir = entry->d_type == DT_UNKNOWN
                            ? is_real_directory(::dirfd(parent), entry->d_name)
                            : entry->d_type == DT_DIR;
    const WalkEntry visited{
        .path = path, .name = name, .enters = is_dir, .listing_fd = ::dirfd(parent)};
    if (visitor.on_entry(visited) != WalkAction::kContinue || !is_dir) continue;
    if (DIR* listing = open_below(parent, entry->d_name)) {
      stack.push_back({path.size(), Listing(listing)});  // `level` is not used past this point
    } else {
      visitor.on_error(path, std::generic_category().message(errno));
    }
  }
}

}  // namespace vorn
