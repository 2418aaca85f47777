#include "scanner/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The listing of the directory `fd` opened, which it then owns; null (errno set, `fd`
// closed) when `fd` is -1 or cannot be listed.
DIR* listing_of(int fd) {
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return listing;
}

// A subdirectory opened through its parent's listing. O_NOFOLLOW: a directory swapped for a
// link since it was listed fails instead of leading the walk out of the tree.
DIR* open_below(DIR* parent, const char* name) {
  return listing_of(
      ::openat(::dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Listings held open at once by one walk. Each level keeps its listing open so that its
// entries are read and entered relative to it; a tree nested deeper than the process's
// open-file limit would otherwise lose everything below that depth. Beyond this many, the
// shallowest open listing is closed and reopened by its path when the walk comes back to it.
constexpr size_t kOpenListings = 32;

// Reopens a level's directory by its whole path: below the root a link at the last component
// is refused, as when it was first entered.
DIR* reopen_listing(const std::string& path, bool is_root) {
  return listing_of(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW)));
}

// Appends `name` to the path in `path` as std::filesystem::path's operator/ would.
void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// One open directory of the walk: its whole listing, read before any entry is visited and put
// in name order. That order makes the keys of a folder's files arrive nearly sorted, so a first
// scan appends to the library's path indexes instead of splitting pages all over them (a
// third of its write time); and a walk lists the same tree the same way on every disk.
struct Level {
  struct Entry {
    uint32_t name_offset;  // into `names`, where each name ends with a NUL for the *at calls
    uint32_t name_size;
    unsigned char type;  // the listing's d_type
  };
  size_t path_length;  // of the directory's own path in the walk's path buffer
  // Its entries are read and entered relative to it; null while closed to bound the open
  // listings (kOpenListings).
  Listing listing;
  std::string names{};
  std::vector<Entry> entries{};
  size_t next = 0;
};

// Reads the listing of the directory at `path` in full. A listing that stops part-way keeps
// what it read and is reported.
Level read_level(std::string_view path, Listing listing, const WalkVisitor& visitor) {
  Level level{.path_length = path.size(), .listing = std::move(listing)};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(level.listing.get());
    if (entry == nullptr) {
      if (errno != 0) visitor.on_error(path, std::generic_category().message(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    level.entries.push_back({.name_offset = static_cast<uint32_t>(level.names.size()),
                             .name_size = static_cast<uint32_t>(name.size()),
                             .type = entry->d_type});
    level.names.append(name).push_back('\0');
  }
  const std::string_view names = level.names;
  std::sort(level.entries.begin(), level.entries.end(),
            [names](const Level::Entry& a, const Level::Entry& b) {
              return names.substr(a.name_offset, a.name_size) <
                     names.substr(b.name_offset, b.name_size);
            });
  return level;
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
  std::vector<Level> stack;
  size_t open_listings = 0;
  size_t shallowest_open = 0;  // every level below this index has its listing closed
  const auto push_level = [&](DIR* listing) {
    stack.push_back(read_level(path, Listing(listing), visitor));
    if (++open_listings <= kOpenListings) return;
    while (!stack[shallowest_open].listing) ++shallowest_open;
    stack[shallowest_open].listing.reset();
    --open_listings;
  };
  if (DIR* listing = ::opendir(root.c_str())) {
    push_level(listing);
  } else {
    visitor.on_error(path, std::generic_category().message(errno));
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      if (level.listing) --open_listings;
      stack.pop_back();
      shallowest_open = std::min(shallowest_open, stack.empty() ? 0 : stack.size() - 1);
      continue;
    }
    path.resize(level.path_length);
    if (!level.listing) {
      if (DIR* listing = reopen_listing(path, stack.size() == 1)) {
        level.listing.reset(listing);
        ++open_listings;
      } else {
        visitor.on_error(path, std::generic_category().message(errno));
        level.next = level.entries.size();
        continue;
      }
    }
    const Level::Entry& entry = level.entries[level.next++];
    const char* name = level.names.data() + entry.name_offset;
    append_name(path, std::string_view(name, entry.name_size));
    DIR* parent = level.listing.get();
    // The listing's own type: a link to a directory reads as a link, so it is listed but not
    // entered, and no metadata call is made for the entry.
    const bool is_dir = entry.type == DT_UNKNOWN ? is_real_directory(::dirfd(parent), name)
                                                 : entry.type == DT_DIR;
    const WalkEntry visited{.path = path,
                            .name = std::string_view(name, entry.name_size),
                            .enters = is_dir,
                            .listing_fd = ::dirfd(parent)};
    if (visitor.on_entry(visited) != WalkAction::kContinue || !is_dir) continue;
    if (DIR* listing = open_below(parent, name)) {
      // `level` and `entry` are not used past this point: the push may move them.
      push_level(listing);
    } else {
      visitor.on_error(path, std::generic_category().message(errno));
    }
  }
}

}  // namespace vorn
