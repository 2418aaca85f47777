// The directory walk and file metadata the folder scanner reads, behind an interface so that
// tests can inject every failure the disk can produce (tests run as root, so permissions
// cannot be relied on to make a folder unreadable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

struct WalkVisitor {
  // One entry, in walk order. `enters` is true when the walk will descend into it next (a
  // directory that is not a link, or the root when it is a directory, link or not); returning
  // kSkipSubtree keeps it from doing so.
  std::function<WalkAction(const std::filesystem::path& path, bool enters)> on_entry;
  // A directory whose listing could not be read, or stopped part-way: entries below `path`
  // may be missing from the walk.
  std::function<void(const std::filesystem::path& path, const std::string& error)> on_error;
};

class DirWalker {
 public:
  virtual ~DirWalker() = default;

  // Metadata of `path`, links followed.
  virtual StatResult stat(const std::filesystem::path& path) = 0;
  // Depth first from `root`: the root is the first entry, then each directory's entries in
  // the file system's order, a directory right before its contents. Links below the root are
  // listed but never entered; names are not filtered. Paths are `root` joined with the
  // entries' names. Returns when the walk is done; it never stops at an error.
  virtual void walk(const std::filesystem::path& root, const WalkVisitor& visitor) = 0;
};

// The real disk, through std::filesystem and stat(2). Stateless; safe on any thread.
class DiskWalker final : public DirWalker {
 public:
  StatResult stat(const std::filesystem::path& path) override;
  void walk(const std::filesystem::path& root, const WalkVisitor& visitor) override;
};

}  // namespace vorn
