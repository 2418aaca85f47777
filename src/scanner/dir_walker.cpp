#include "scanner/dir_walker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// For file systems whose listing leaves the type out: the entry itself, links not followed.
bool is_real_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

StatResult DiskWalker::stat(const fs::path& path) {
  // One stat(2) gives type, size and time at once; std::filesystem would need three calls.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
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

void DiskWalker::walk(const fs::path& root, const WalkVisitor& visitor) {
  const StatResult root_stat = stat(root);
  if (const auto* unreadable = std::get_if<StatUnreadable>(&root_stat)) {
    visitor.on_error(root, unreadable->error);
    return;
  }
  if (std::holds_alternative<StatMissing>(root_stat)) {
    visitor.on_error(root, std::make_error_code(std::errc::no_such_file_or_directory).message());
    return;
  }
  // The root is entered even when it is a link to a directory.
  const bool root_is_dir = std::get<FileStat>(root_stat).type == FileType::kDirectory;
  if (visitor.on_entry(root, root_is_dir) == WalkAction::kSkipSubtree || !root_is_dir) return;

  // One open listing per level: an explicit stack keeps a deep tree off the thread's stack.
  struct Level {
    fs::path dir;
    std::unique_ptr<DIR, DirCloser> listing;
  };
  std::vector<Level> stack;
  auto open = [&](const fs::path& dir) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
      visitor.on_error(dir, std::generic_category().message(errno));
      return;
    }
    stack.push_back({dir, std::unique_ptr<DIR, DirCloser>(listing)});
  };
  open(root);
  while (!stack.empty()) {
    Level& level = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(level.listing.get());
    if (entry == nullptr) {
      // The rest of this listing is lost; say so and leave the directory.
      if (errno != 0) visitor.on_error(level.dir, std::generic_category().message(errno));
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = level.dir / name;
    // The listing's own type: a link to a directory reads as a link, so it is listed but not
    // entered, and no metadata call is made for the entry.
    const bool is_dir =
        entry->d_type == DT_UNKNOWN ? is_real_directory(path) : entry->d_type == DT_DIR;
    if (visitor.on_entry(path, is_dir) == WalkAction::kContinue && is_dir) open(path);
  }
}

}  // namespace vorn
