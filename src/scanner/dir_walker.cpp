#include "scanner/dir_walker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vorn {

namespace fs = std::filesystem;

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
    fs::directory_iterator it;
  };
  std::vector<Level> stack;
  auto open = [&](const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      visitor.on_error(dir, ec.message());
      return;
    }
    stack.push_back({dir, std::move(it)});
  };
  open(root);
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *level.it;
    std::error_code ec;
    level.it.increment(ec);
    if (ec) {
      // The rest of this listing is lost; say so and leave the directory.
      visitor.on_error(level.dir, ec.message());
      stack.pop_back();
    }
    std::error_code type_ec;
    // symlink_status: a link to a directory is listed but not entered. The type usually
    // comes from the listing itself, so this costs no system call.
    const bool is_dir = fs::is_directory(entry.symlink_status(type_ec)) && !type_ec;
    if (visitor.on_entry(entry.path(), is_dir) == WalkAction::kContinue && is_dir) {
      open(entry.path());
    }
  }
}

}  // namespace vorn
