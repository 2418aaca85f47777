// The directory walk and file metadata the folder scanner reads, behind an interface so that
// tests can inject every failure the disk can produce (tests run as root, so permissions
// cannot be relied on to make a folder unreadable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

enum class FileType { kRegular, kDirectory, kOther };

// Metadata with links followed.
struct FileStat {
  FileType type = FileType::kOther;
  int64_t size = 0;
  // Last write, whole seconds since 1970-01-01 UTC rounded down (negative before 1970).
  int64_t mtime = 0;
};

// The entry does not exist (it vanished, or is a link whose target is gone).
struct StatMissing {};
// The entry exists but its metadata cannot be read; the text says why.
struct StatUnreadable {
  std::string error;
};
using StatResult = std::variant<FileStat, StatMissing, StatUnreadable>;

enum class WalkAction { kContinue, kSkipSubtree };

// One entry met by the walk. Its texts live in the walk's own buffers: valid only during the
// visitor's call.
struct WalkEntry {
  // The root joined with the names below it, as std::filesystem::path's operator/ joins them.
  std::string_view path;
  // The entry's own name; for the root, the file name of its path.
  std::string_view name;
  // True when the walk will descend into the entry next (a directory that is not a link, or
  // the root when it is a directory, link or not); returning kSkipSubtree keeps it from doing so.
  bool enters = false;
  // The open listing the entry was read from, or -1 for the root: the disk reads an entry's
  // metadata relative to it instead of resolving the whole path again.
  int listing_fd = -1;

  bool is_root() const { return listing_fd < 0; }
};

struct WalkVisitor {
  // One entry, in walk order.
  std::function<WalkAction(const WalkEntry& entry)> on_entry;
  // A directory whose listing could not be read, or stopped part-way: entries below `path`
  // may be missing from the walk.
  std::function<void(std::string_view path, const std::string& error)> on_error;
};

class DirWalker {
 public:
  virtual ~DirWalker() = default;

  // Metadata of `path`, links followed.
  virtual StatResult stat(const std::filesystem::path& path) = 0;
  // Metadata of the entry being visited, links followed.
  // REQUIRES: called from the visitor's on_entry for that same entry.
  virtual StatResult stat_entry(const WalkEntry& entry) = 0;
  // Depth first from `root`: the root is the first entry, then each directory's entries in
  // byte order of their names, a directory right before its contents. Links below the root are
  // listed but never entered; names are not filtered. Returns when the walk is done; it never
  // stops at an error.
  virtual void walk(const std::filesystem::path& root, const WalkVisitor& visitor) = 0;
};

// The real disk, through the POSIX directory calls. Stateless; safe on any thread. The walk
// lists each directory once and opens its subdirectories relative to it, so no entry's path is
// resolved from the root again.
class DiskWalker final : public DirWalker {
 public:
  StatResult stat(const std::filesystem::path& path) override;
  StatResult stat_entry(const WalkEntry& entry) override;
  void walk(const std::filesystem::path& root, const WalkVisitor& visitor) override;
};

}  // namespace vorn
