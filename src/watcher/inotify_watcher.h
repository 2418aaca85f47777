// The Linux change watcher under the folder watcher: one inotify instance for every library
// folder, one watch per directory (inotify itself is not recursive), and one reader thread that
// turns kernel events into changed-path texts.
//
// Paths are reported as the watched root's text as given (the folder's display path) followed
// by "/" and the entry's path below it, so they can be matched against the folder's path key.
// A directory created or moved into a watched tree gets its watches at once, together with
// every directory already inside it. Links below a root are never followed, so a link loop
// cannot multiply watches; a root that is itself a link is followed, as the scanner does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

// The warning for a directory whose watch could not be added, naming it; when the kernel's
// watch limit is the reason, also what that leaves unseen and how to raise the limit.
std::string watch_failure_text(const std::string& dir, int error);

class InotifyWatcher {
 public:
  struct Handlers {
    // One changed path (creation, modification, removal, rename, attribute change). Runs on the
    // reader thread: it must return at once and never wait.
    std::function<void(std::string path)> on_path;
    // The kernel dropped events (its queue overflowed) or the instance cannot be read any
    // more: any change under any root may have been missed. Reader thread, as above.
    std::function<void()> on_overflow;
  };

  // Creates the instance and starts its reader. `excluded_dir`, when set, is a directory that is
  // never watched, nor anything below it (the program's own data folder: its thumbnail writes
  // must not look like library changes). It is recognised by identity (device and inode), so
  // another spelling of it or a link to it is excluded too.
  static Result<std::unique_ptr<InotifyWatcher>> create(
      Handlers handlers, std::optional<std::filesystem::path> excluded_dir);

  // Stops the reader thread and closes the instance; no handler runs after it returns.
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches `root` and every directory below it. Fails, naming the path, when the root is
  // neither a directory nor a file or its own watch cannot be added; a subdirectory that cannot
  // be watched is skipped with a warning. A root inside the excluded directory is not watched
  // and is not an error. Safe to call while the reader runs.
  Result<void> watch(const std::string& root);

 private:
  struct DirId {
    dev_t device;
    ino_t inode;
  };

  InotifyWatcher(Handlers handlers, std::optional<std::filesystem::path> excluded_dir);
  void read_loop();
  void handle_event(int wd, uint32_t mask, const char* name);
  // Adds the watches of every directory below `dir` (already watched), links not followed.
  void watch_below(const std::string& dir) REQUIRES(mutex_);
  // Adds one directory's watch under the given flags; false when excluded or failing.
  Result<bool> add_watch(const std::string& dir, uint32_t extra_flags) REQUIRES(mutex_);
  bool is_excluded(dev_t device, ino_t inode) REQUIRES(mutex_);
  bool lies_in_excluded(const std::filesystem::path& root) REQUIRES(mutex_);

  Handlers handlers_;
  std::optional<std::filesystem::path> excluded_path_;
  // Resolved lazily: the folder may appear later.
  std::optional<DirId> excluded_id_ GUARDED_BY(mutex_);

  int inotify_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that wakes the reader to end it

  Mutex mutex_;
  // Watch descriptor -> directory text.
  std::unordered_map<int, std::string> watch_dirs_ GUARDED_BY(mutex_);
  std::thread reader_;
};

}  // namespace vorn
