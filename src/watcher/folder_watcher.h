// The folder watcher keeps the library in step with the disk while the program runs: changed
// paths from the change watcher go through a 32-slot channel to one dispatcher, which finds the
// library folder each path belongs to and re-arms that folder's single pending rescan; the
// rescan runs 3 s after the folder's last change (a trailing debounce per folder).
//
// start_watcher (re)builds the whole set from the library's folder list; there is never more
// than one set in service, and a folder added later is watched from the next start on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "utils/mutex.h"
#include "utils/runtime.h"

namespace vorn {

class InotifyWatcher;

// One library folder as the watcher knows it.
struct WatchedFolder {
  int64_t id = 0;
  std::string key;           // path key: what changed paths are matched against
  std::string display_path;  // what is watched and rescanned: an openable path
};

// The folder whose key is the longest one lying over `path_key` (equal to it, or followed by
// "/" in it), byte-wise and case-sensitive; null when none does.
const WatchedFolder* folder_for_path(const std::vector<WatchedFolder>& folders,
                                     std::string_view path_key);

// Where the dispatcher runs and how it waits. Injectable so that tests drive the debounce with
// a fake clock instead of waiting real seconds.
class WatchScheduler {
 public:
  class Timer {
   public:
    virtual ~Timer() = default;
    // Keeps the task from starting; one that has started runs to its end. Dropping a Timer
    // without cancelling leaves its task to run.
    virtual void cancel() = 0;
  };
  virtual ~WatchScheduler() = default;
  // Runs a short task soon, never on the caller's stack.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` once `delay` has passed, where it may block (it scans a folder).
  virtual std::unique_ptr<Timer> run_after(std::chrono::milliseconds delay,
                                           std::function<void()> task) = 0;
};

// The program's scheduler: tasks on the async runtime, timers on its io_context, and the
// delayed tasks handed to the scans' lane so a rescan never holds up a runtime thread.
// REQUIRES: `runtime` outlives every task scheduled here.
std::shared_ptr<WatchScheduler> make_runtime_scheduler(Runtime& runtime);

// Runs one folder's rescan and everything that follows it.
using RescanFolder = std::function<void(const WatchedFolder& folder)>;

// The receiving side of the path channel and the per-folder debounce.
class WatchDispatcher : public std::enable_shared_from_this<WatchDispatcher> {
 public:
  static constexpr std::size_t kChannelSlots = 32;
  static constexpr std::chrono::milliseconds kDebounce{3000};

  WatchDispatcher(std::vector<WatchedFolder> folders, std::shared_ptr<WatchScheduler> scheduler,
                  RescanFolder rescan);

  // Offers one changed path (its path key) without waiting: false when the channel is
  // closed, or when kChannelSlots paths wait already; then the path's folder is marked for a
  // rescan instead, since a rescan reads the whole folder, so no change is lost to a burst in
  // another folder.
  bool try_send(std::string path_key);
  // Changes were lost (the kernel's queue overflowed): every folder is rescanned. Never
  // dropped, whatever the channel holds.
  void rescan_all();
  // Ends intake: later sends are dropped. Rescans already armed still run.
  void close();

  const std::vector<WatchedFolder>& folders() const { return folders_; }

 private:
  void drain();
  void arm(std::size_t folder_index);

  const std::vector<WatchedFolder> folders_;
  const std::shared_ptr<WatchScheduler> scheduler_;
  const RescanFolder rescan_;

  Mutex mutex_;
  std::deque<std::string> queue_ GUARDED_BY(mutex_);
  // Per folder: a path of it found the channel full.
  std::vector<char> overflowed_ GUARDED_BY(mutex_);
  bool rescan_all_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  // One drain at a time, so pending_ needs no lock.
  bool drain_posted_ GUARDED_BY(mutex_) = false;

  std::vector<std::unique_ptr<WatchScheduler::Timer>> pending_;  // per folder; drain only
};

// The watcher in service: the change watcher of every watched folder and their dispatcher.
// Dropping it stops the change watcher and closes the dispatcher's channel.
struct WatcherState {
  std::shared_ptr<WatchDispatcher> dispatcher;
  std::vector<int64_t> watched_ids;         // the folders whose watch was set up, ascending
  std::unique_ptr<InotifyWatcher> inotify;  // declared last: stops first, before its target
  ~WatcherState();
};

// The running folder watcher, absent until a start_watcher that watches something. The
// program holds one cell for the whole run; every start replaces the set inside it.
struct WatcherCell {
  Mutex mutex;
  std::shared_ptr<WatcherState> state GUARDED_BY(mutex);
};

// What a watcher start works with.
struct WatcherInputs {
  std::shared_ptr<Database> db;
  std::filesystem::path data_dir;  // never reported; empty: nothing is left out
  std::shared_ptr<WatcherCell> cell;
  std::shared_ptr<WatchScheduler> scheduler;
  RescanFolder rescan;
};

// Rebuilds the watched set from the library's folders (keys from Database::get_folder_keys,
// display paths from Database::get_folders) and puts it into the cell in place of the
// previous one. An unreadable folder list is logged ("watcher: get_folder_keys failed: {}")
// and changes nothing. No folders: the set in service is dropped. A folder that cannot be
// watched is logged ("watcher start failed: {}") and the others are watched; when none can be,
// the set in service is dropped too, since it watches a folder list that no longer holds.
// Events under the data folder are never reported. Never fails towards its caller.
void start_watcher(const WatcherInputs& inputs);

// True when a start_watcher now would watch another set of folders than the one in service:
// a folder missing at the last start is back (a drive plugged in again), or a watched one is
// gone. Reads the folder list and looks at each folder's path; an unreadable list answers
// false.
bool watcher_out_of_step(Database& db, WatcherCell& cell);

}  // namespace vorn
