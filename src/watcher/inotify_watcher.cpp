#include "watcher/inotify_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "scanner/dir_walker.h"
#include "utils/logging.h"
#include "utils/os_error.h"
#include "utils/path_key.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Every kind of change the folder scan can care about. IN_EXCL_UNLINK keeps files that were
// deleted while still open from reporting into a directory they have left.
constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_EXCL_UNLINK;
// Directories below a root: never through a link, so loops and trees outside stay unwatched.
constexpr uint32_t kBelowRootFlags = IN_ONLYDIR | IN_DONT_FOLLOW;

std::string child_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string watch_failure_text(const std::string& dir, int error) {
  if (error == ENOSPC) {
    // The kernel's per-user limit, not the disk: say what is left unwatched and the remedy.
    return "cannot watch " + dir +
           ": the system's limit of inotify watches is reached, so changes in this folder and "
           "the folders below it are not seen until the next refresh; raise the limit with "
           "\"sysctl fs.inotify.max_user_watches=524288\" (as root)";
  }
  return "cannot watch " + dir + ": " + os_error_text(error);
}

InotifyWatcher::InotifyWatcher(Handlers handlers, std::optional<fs::path> excluded_dir)
    : handlers_(std::move(handlers)), excluded_path_(std::move(excluded_dir)) {}

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(
    Handlers handlers, std::optional<fs::path> excluded_dir) {
  std::unique_ptr<InotifyWatcher> watcher(
      new InotifyWatcher(std::move(handlers), std::move(excluded_dir)));
  watcher->inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher->inotify_fd_ < 0) return make_error("inotify_init1: " + os_error_text(errno));
  watcher->stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watcher->stop_fd_ < 0) return make_error("eventfd: " + os_error_text(errno));
  try {
    watcher->reader_ = std::thread([raw = watcher.get()] { raw->read_loop(); });
  } catch (const std::system_error& error) {
    return make_error(std::string("cannot start the watcher thread: ") + error.what());
  }
  return watcher;
}

InotifyWatcher::~InotifyWatcher() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    // A failed write can only mean the counter is saturated, which also wakes the reader.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
    reader_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);  // drops every watch with it
}

Result<void> InotifyWatcher::watch(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    return make_error("cannot watch " + root + ": " + os_error_text(errno));
  }
  const bool is_dir = S_ISDIR(info.st_mode);
  if (!is_dir && !S_ISREG(info.st_mode)) {
    return make_error("cannot watch " + root + ": neither a file nor a directory");
  }
  const MutexLock lock(mutex_);
  if (lies_in_excluded(root)) return {};
  Result<bool> added = add_watch(root, is_dir ? IN_ONLYDIR : 0);
  if (!added) return std::move(added).take_error();
  if (*added && is_dir) watch_below(root);
  return {};
}

Result<bool> InotifyWatcher::add_watch(const std::string& dir, uint32_t extra_flags) {
  struct stat info {};
  const bool followed = (extra_flags & IN_DONT_FOLLOW) == 0;
  if ((followed ? ::stat(dir.c_str(), &info) : ::lstat(dir.c_str(), &info)) != 0) {
    return make_error("cannot watch " + dir + ": " + os_error_text(errno));
  }
  if (is_excluded(info.st_dev, info.st_ino)) return false;
  const int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kEventMask | extra_flags);
  if (wd < 0) return make_error(watch_failure_text(dir, errno));
  // Re-adding a directory (moved within the tree, or inside two overlapping roots) returns its
  // existing descriptor; its text follows the latest path.
  watch_dirs_[wd] = dir;
  return true;
}

void InotifyWatcher::watch_below(const std::string& top) {
  bool warned = false;
  const auto watch_directory = [&](const WalkEntry& entry) REQUIRES(mutex_) {
    if (entry.is_root() || !entry.enters) return WalkAction::kContinue;
    Result<bool> added = add_watch(std::string(entry.path), kBelowRootFlags);
    if (!added) {
      // Most likely the per-user watch limit: one line per tree instead of one per folder.
      if (!warned) log_warn(log_target::kVorn, "watcher: {}", added.error());
      warned = true;
    }
    return added && *added ? WalkAction::kContinue : WalkAction::kSkipSubtree;
  };
  // The listing's own entry types say which entries are directories, so no file below the
  // root costs a metadata call. A directory that cannot be listed keeps its own watch; nothing
  // below it can be watched.
  DiskWalker().walk(top, WalkVisitor{.on_entry = watch_directory,
                                     .on_error = [](std::string_view, const std::string&) {}});
}

bool InotifyWatcher::is_excluded(dev_t device, ino_t inode) {
  if (!excluded_path_) return false;
  if (!excluded_id_) {
    struct stat info {};
    if (::stat(excluded_path_->c_str(), &info) != 0) return false;
    excluded_id_ = DirId{info.st_dev, info.st_ino};
  }
  return excluded_id_->device == device && excluded_id_->inode == inode;
}

bool InotifyWatcher::lies_in_excluded(const fs::path& root) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(root, ec);
  if (ec) return false;
  for (;; dir = dir.parent_path()) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && is_excluded(info.st_dev, info.st_ino)) return true;
    if (dir == dir.parent_path()) return false;
  }
}

void InotifyWatcher::read_loop() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;
    const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      handle_event(event->wd, event->mask, event->len > 0 ? event->name : "");
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  // The instance cannot be read any more: whatever follows goes unseen, so report it as lost.
  log_warn(log_target::kVorn, "watcher: reading change events failed: {}", os_error_text(errno));
  handlers_.on_overflow();
}

void InotifyWatcher::handle_event(int wd, uint32_t mask, const char* name) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    handlers_.on_overflow();
    return;
  }
  std::string path;
  {
    const MutexLock lock(mutex_);
    const auto found = watch_dirs_.find(wd);
    if (found == watch_dirs_.end()) return;
    if ((mask & IN_IGNORED) != 0) {  // the watch is gone (directory removed or unmounted)
      watch_dirs_.erase(found);
      return;
    }
    path = *name == '\0' ? found->second : child_path(found->second, name);
    if ((mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      Result<bool> added = add_watch(path, kBelowRootFlags);
      if (added && !*added) return;  // the data folder appearing is no library change
      // Directories made with content already inside (mkdir -p, a moved-in tree) get theirs.
      if (added) watch_below(path);
    }
  }
  handlers_.on_path(path_to_text(path));
}

}  // namespace vorn
