#include "watcher/folder_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <utility>

#include "utils/logging.h"
#include "utils/path_key.h"
#include "watcher/inotify_watcher.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool key_lies_over(std::string_view key, std::string_view path) {
  if (key.empty() || !path.starts_with(key)) return false;
  // A key ending in "/" (the root "/") already ends at a component boundary.
  return path.size() == key.size() || key.back() == '/' || path[key.size()] == '/';
}

class RuntimeTimer : public WatchScheduler::Timer {
 public:
  struct Shared {
    explicit Shared(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
  };
  explicit RuntimeTimer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void cancel() override {
    shared_->cancelled = true;
    // Frees the wait now instead of 3 s later; arming and cancelling are serialised by the
    // dispatcher, so the timer object is never used from two threads at once.
    shared_->timer.cancel();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class RuntimeScheduler : public WatchScheduler {
 public:
  explicit RuntimeScheduler(Runtime& runtime) : runtime_(runtime) {}

  void post(std::function<void()> task) override { runtime_.spawn(std::move(task)); }

  std::unique_ptr<Timer> run_after(std::chrono::milliseconds delay,
                                   std::function<void()> task) override {
    auto shared = std::make_shared<RuntimeTimer::Shared>(runtime_.io());
    shared->timer.expires_after(delay);
    shared->timer.async_wait([shared, task = std::move(task),
                              &runtime = runtime_](const std::error_code& error) mutable {
      if (error || shared->cancelled) return;
      // The scan blocks for the whole walk: it belongs on the scans' lane. A cancel that
      // comes before the job starts still keeps it from running.
      runtime.spawn_blocking(JobKind::kScans, [shared, task = std::move(task)] {
        if (!shared->cancelled) task();
      });
    });
    return std::make_unique<RuntimeTimer>(std::move(shared));
  }

 private:
  Runtime& runtime_;
};

// Joins the keys (what events are matched against) with the display paths (what is watched
// and scanned), in the key list's order. A folder without a display path uses its key.
std::vector<WatchedFolder> watched_folders(const std::vector<std::pair<int64_t, std::string>>& keys,
                                           const std::vector<FolderRecord>& records) {
  std::unordered_map<int64_t, const std::string*> display_by_id;
  for (const FolderRecord& record : records) display_by_id[record.id] = &record.path;
  std::vector<WatchedFolder> folders;
  folders.reserve(keys.size());
  for (const auto& [id, key] : keys) {
    const auto display = display_by_id.find(id);
    folders.push_back({id, key, display != display_by_id.end() ? *display->second : key});
  }
  return folders;
}

}  // namespace

const WatchedFolder* folder_for_path(const std::vector<WatchedFolder>& folders,
                                     std::string_view path_key) {
  const WatchedFolder* best = nullptr;
  for (const WatchedFolder& folder : folders) {
    if (key_lies_over(folder.key, path_key) && (!best || folder.key.size() > best->key.size())) {
      best = &folder;
    }
  }
  return best;
}

std::shared_ptr<WatchScheduler> make_runtime_scheduler(Runtime& runtime) {
  return std::make_shared<RuntimeScheduler>(runtime);
}

WatchDispatcher::WatchDispatcher(std::vector<WatchedFolder> folders,
                                 std::shared_ptr<WatchScheduler> scheduler, RescanFolder rescan)
    : folders_(std::move(folders)),
      scheduler_(std::move(scheduler)),
      rescan_(std::move(rescan)),
      overflowed_(folders_.size(), 0),
      pending_(folders_.size()) {}

bool WatchDispatcher::try_send(std::string path) {
  bool post = false;
  bool full = false;
  {
    const MutexLock lock(mutex_);
    if (closed_) return false;
    full = queue_.size() >= kChannelSlots;
    if (!full) {
      queue_.push_back(std::move(path));
      post = !std::exchange(drain_posted_, true);
    }
  }
  if (full) {
    // The folders never change, so the lookup needs no lock; only the mark does.
    const WatchedFolder* folder = folder_for_path(folders_, normalize_path(path));
    if (folder == nullptr) return false;
    const MutexLock lock(mutex_);
    if (closed_) return false;
    overflowed_[static_cast<std::size_t>(folder - folders_.data())] = 1;
    post = !std::exchange(drain_posted_, true);
  }
  if (post) scheduler_->post([self = shared_from_this()] { self->drain(); });
  return !full;
}

void WatchDispatcher::rescan_all() {
  bool post = false;
  {
    const MutexLock lock(mutex_);
    if (closed_) return;
    rescan_all_ = true;
    post = !std::exchange(drain_posted_, true);
  }
  if (post) scheduler_->post([self = shared_from_this()] { self->drain(); });
}

void WatchDispatcher::close() {
  const MutexLock lock(mutex_);
  closed_ = true;
}

void WatchDispatcher::drain() {
  for (;;) {
    std::deque<std::string> paths;
    std::vector<char> overflowed(folders_.size(), 0);
    bool all = false;
    {
      const MutexLock lock(mutex_);
      const bool marked = std::find(overflowed_.begin(), overflowed_.end(), 1) != overflowed_.end();
      if (queue_.empty() && !rescan_all_ && !marked) {
        drain_posted_ = false;
        return;
      }
      paths.swap(queue_);
      overflowed.swap(overflowed_);
      all = std::exchange(rescan_all_, false);
    }
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      if (all || overflowed[index] != 0) arm(index);
    }
    for (const std::string& path : paths) {
      // Keys and event paths are compared in one form (a relative display path gives
      // relative event paths, its key is absolute).
      if (const WatchedFolder* folder = folder_for_path(folders_, normalize_path(path))) {
        arm(static_cast<std::size_t>(folder - folders_.data()));
      }
    }
  }
}

void WatchDispatcher::arm(std::size_t folder_index) {
  if (pending_[folder_index]) pending_[folder_index]->cancel();
  // The task holds its own copies, so an armed rescan runs on after the dispatcher is gone.
  pending_[folder_index] = scheduler_->run_after(
      kDebounce, [rescan = rescan_, folder = folders_[folder_index]] { rescan(folder); });
}

WatcherState::~WatcherState() {
  if (dispatcher) dispatcher->close();
}

void start_watcher(const WatcherInputs& inputs) {
  // The set taken out of service stops after the lock is released, outside it.
  std::shared_ptr<WatcherState> retired;
  // The folder list is read under the lock too: two starts that read it outside could put
  // the older list in service after the newer one.
  const MutexLock lock(inputs.cell->mutex);
  auto keys = inputs.db->get_folder_keys();
  if (!keys) {
    log_warn(log_target::kVorn, "watcher: get_folder_keys failed: {}", keys.error());
    return;
  }
  if (keys->empty()) {
    retired = std::move(inputs.cell->state);
    return;
  }
  auto records = inputs.db->get_folders();
  if (!records) {
    log_warn(log_target::kVorn, "watcher: get_folders failed: {}", records.error());
    return;
  }

  auto next = std::make_shared<WatcherState>();
  next->dispatcher = std::make_shared<WatchDispatcher>(watched_folders(*keys, *records),
                                                       inputs.scheduler, inputs.rescan);
  // The handlers hold the dispatcher weakly: the watcher state owns both, and the watcher
  // stops before the dispatcher goes.
  std::weak_ptr<WatchDispatcher> target = next->dispatcher;
  InotifyWatcher::Handlers handlers{
      .on_path =
          [target](std::string path) {
            if (auto dispatcher = target.lock()) dispatcher->try_send(std::move(path));
          },
      .on_overflow =
          [target] {
            if (auto dispatcher = target.lock()) dispatcher->rescan_all();
          },
  };
  std::optional<fs::path> excluded;
  if (!inputs.data_dir.empty()) excluded = inputs.data_dir;
  auto inotify = InotifyWatcher::create(std::move(handlers), std::move(excluded));
  if (!inotify) {
    log_warn(log_target::kVorn, "watcher start failed: {}", inotify.error());
    return;  // the set in service stays: it still watches what it can
  }
  next->inotify = std::move(inotify).value();

  for (const WatchedFolder& folder : next->dispatcher->folders()) {
    // One folder that cannot be watched (a drive not connected) must not leave the others
    // unwatched.
    if (auto ok = next->inotify->watch(folder.display_path); !ok) {
      log_warn(log_target::kVorn, "watcher start failed: {}", ok.error());
    } else {
      next->watched_ids.push_back(folder.id);
    }
  }
  std::sort(next->watched_ids.begin(), next->watched_ids.end());
  const bool watches_any = !next->watched_ids.empty();
  retired = std::exchange(inputs.cell->state, watches_any ? std::move(next) : nullptr);
  if (!watches_any) return;
  log_info(log_target::kVorn, "file watcher started");
}

bool watcher_out_of_step(Database& db, WatcherCell& cell) {
  auto folders = db.get_folders();
  if (!folders) return false;
  // What a start would watch: the folders whose path is there (the watch takes a directory or
  // a file, links followed).
  std::vector<int64_t> present;
  for (const FolderRecord& folder : *folders) {
    struct stat info {};
    if (::stat(folder.path.c_str(), &info) == 0 &&
        (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
      present.push_back(folder.id);
    }
  }
  std::sort(present.begin(), present.end());
  const MutexLock lock(cell.mutex);
  if (!cell.state) return !present.empty();
  return cell.state->watched_ids != present;
}

}  // namespace vorn
