#include "library/thumbnail_requests.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "library/thumbnail_cache.h"
#include "platform/place_beneath.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"
#include "utils/mutex.h"
#include "utils/utf8.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

// Starts `body` on a detached thread. A refused thread is logged and the work dropped: the
// process goes on.
bool start_detached(std::string_view what, std::function<void()> body) {
  if (auto started = spawn_detached_thread(std::move(body)); !started) {
    log_warn(log_target::kVorn, "cannot start {} thread: {}", what, started.error());
    return false;
  }
  return true;
}

struct SourceTime {
  int64_t seconds = 0;  // whole seconds since 1970, fractions dropped; negative: before 1970
  SourceState state;
};

Result<SourceTime> source_time(std::string_view source) {
  struct stat info {};
  if (::stat(std::string(source).c_str(), &info) != 0) {
    return make_error(std::error_code(errno, std::generic_category()).message());
  }
  return SourceTime{info.st_mtim.tv_sec,
                    {static_cast<uint64_t>(info.st_size),
                     info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec}};
}

bool file_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A photo to prewarm: its library folder's path key and its display path.
struct PrewarmPhoto {
  std::string folder;
  std::string path;
};

// The prewarm queue: one sender (the run) and two workers, unbounded.
class PrewarmQueue {
 public:
  void push(PrewarmPhoto path) {
    {
      const MutexLock lock(mutex_);
      paths_.push_back(std::move(path));
    }
    ready_.notify_one();
  }
  void close() {
    {
      const MutexLock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Drops every path not taken yet and closes the queue: the run ends. True for the first
  // call only.
  bool stop() {
    {
      const MutexLock lock(mutex_);
      if (stopped_) return false;
      stopped_ = closed_ = true;
      paths_.clear();
    }
    ready_.notify_all();
    return true;
  }
  // Whether the run was stopped; a path pushed after it is dropped.
  bool stopped() {
    const MutexLock lock(mutex_);
    return stopped_;
  }
  // The next path; nothing once the queue is closed and empty.
  std::optional<PrewarmPhoto> pop() {
    MutexLock lock(mutex_);
    ready_.wait(lock, [this]() REQUIRES(mutex_) { return closed_ || !paths_.empty(); });
    if (paths_.empty()) return std::nullopt;
    PrewarmPhoto path = std::move(paths_.front());
    paths_.pop_front();
    return path;
  }

 private:
  Mutex mutex_;
  CondVar ready_;
  std::deque<PrewarmPhoto> paths_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// Free space on the cache's volume under the floor: the run stops, once logged.
bool under_space_floor(const fs::path& folder, PrewarmQueue& queue) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return false;  // the write itself will tell
  const uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  const uint64_t available = static_cast<uint64_t>(info.f_bavail) * block;
  const uint64_t floor = prewarm_space_floor(static_cast<uint64_t>(info.f_blocks) * block);
  if (available >= floor) return false;
  if (queue.stop()) {
    log_warn(log_target::kVorn,
             "thumb prewarm: stopped, {} bytes free on the disk of {} is under the floor of {} "
             "bytes; the next prewarm goes on once there is room",
             available, folder.string(), floor);
  }
  return true;
}

void prewarm_worker(const fs::path& folder, const std::shared_ptr<PrewarmQueue>& queue,
                    ThumbnailFailures& failures) {
  while (std::optional<PrewarmPhoto> photo = queue->pop()) {
    auto time = source_time(photo->path);
    if (!time) continue;
    // Requests never ask for a pre-1970 name; the prewarm names it by 0 all the same.
    const uint64_t seconds = time->seconds < 0 ? 0 : static_cast<uint64_t>(time->seconds);
    const fs::path thumbnail = thumbnail_key(folder, photo->path, seconds);
    if (file_exists(thumbnail) || failures.find(photo->path, time->state)) continue;
    if (under_space_floor(folder, *queue)) return;
    // Failures are expected here (heic, damaged files) and requests log them on their own;
    // this program writes nothing below info, so the per-file debug line is never written.
    (void)ensure_library_thumbnail(photo->folder, photo->path, thumbnail, time->state, failures);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Every display path of the library with its folder's key, folder by folder, each text once.
std::optional<std::vector<PrewarmPhoto>> prewarm_list(Database& db) {
  auto folders = db.get_folders();
  if (!folders) {
    log_warn(log_target::kVorn, "thumb prewarm: get_folders failed: {}", folders.error());
    return std::nullopt;
  }
  std::vector<PrewarmPhoto> list;
  std::unordered_set<std::string> taken;
  for (const FolderRecord& folder : *folders) {
    auto paths = db.get_folder_display_paths(folder.id);
    if (!paths) continue;
    for (std::string& path : *paths) {
      if (taken.insert(path).second) list.push_back({folder.path, std::move(path)});
    }
  }
  return list;
}

}  // namespace

uint64_t prewarm_space_floor(uint64_t volume_size) {
  return std::min<uint64_t>(kPrewarmSpaceFloor, volume_size / 20);
}

ThumbnailRequestEnv default_thumbnail_request_env() {
  ThumbnailRequestEnv env;
  env.start_trim = [](fs::path folder) {
    start_detached("thumbnail trim",
                   [folder = std::move(folder)]() mutable { thumbnail_trim_thread(std::move(folder)); });
  };
  return env;
}

Result<std::string> thumbnail_worker(std::string_view source, const fs::path& data_dir) {
  static const ThumbnailRequestEnv env = default_thumbnail_request_env();
  return thumbnail_worker(source, data_dir, env);
}

namespace {

// A request for the photo named `source`, whose file is read at `read_path` (the same file,
// reached another way); the thumbnail is named by `source`.
Result<std::string> make_or_find(std::string_view source, const std::string& read_path,
                                 const fs::path& data_dir, const ThumbnailRequestEnv& env) {
  const auto start = env.now();
  auto time = source_time(read_path);
  if (!time) {
    log_warn(log_target::kVorn, "thumb metadata failed for {}: {}", source, time.error());
    return std::string();
  }
  if (time->seconds < 0) return make_error("second time provided was later than self");
  const fs::path folder = thumbnail_dir(data_dir);
  const fs::path thumbnail = thumbnail_key(folder, source, static_cast<uint64_t>(time->seconds));
  if (file_exists(thumbnail)) return thumbnail.string();
  ThumbnailFailures& failures =
      env.failures != nullptr ? *env.failures : process_thumbnail_failures();
  // A known failure answers at once; it is logged once, also when the prewarm met it first.
  if (failures.find(source, time->state)) {
    if (auto error = failures.take_unreported(source, time->state)) {
      log_warn(log_target::kVorn, "thumb gen failed for {}: {}", source, *error);
    }
    return std::string();
  }
  if (env.reading) env.reading(source);
  if (auto made = ensure_thumbnail(fs::path(read_path), thumbnail, time->state, failures, source);
      !made) {
    (void)failures.take_unreported(source, time->state);  // reported right here
    log_warn(log_target::kVorn, "thumb gen failed for {}: {}", source, made.error());
    return std::string();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.now() - start);
  if (elapsed > kSlowThumbnail) {
    log_warn(log_target::kVorn, "thumb gen slow: {}ms for {}", elapsed.count(), source);
  }
  if (env.start_trim) env.start_trim(folder);
  return thumbnail.string();
}

}  // namespace

Result<std::string> thumbnail_worker(std::string_view source, const fs::path& data_dir,
                                     const ThumbnailRequestEnv& env) {
  return make_or_find(source, std::string(source), data_dir, env);
}

Result<std::string> library_thumbnail_worker(std::string_view source, const fs::path& data_dir,
                                             const std::vector<std::string>& folder_keys) {
  static const ThumbnailRequestEnv env = default_thumbnail_request_env();
  return library_thumbnail_worker(source, data_dir, folder_keys, env);
}

Result<std::string> library_thumbnail_worker(std::string_view source, const fs::path& data_dir,
                                             const std::vector<std::string>& folder_keys,
                                             const ThumbnailRequestEnv& env) {
  // Cut at the NUL, the path would name another file than the one asked for.
  if (source.find('\0') != std::string_view::npos) {
    return make_error(make_error_code(BeneathRefusal::kNulByte).message());
  }
  auto [place, refused] = PlaceBeneath::open_in_any(folder_keys, source);
  if (!refused) return make_or_find(source, place.path_through_folder(), data_dir, env);
  const std::string shown = to_valid_utf8(quoted_text(source));
  // A folder on the way that is gone: as for any photo that cannot be examined.
  if (names_nothing(refused)) {
    log_warn(log_target::kVorn, "thumb metadata failed for {}: {}", shown, refused.message());
    return std::string();
  }
  return make_error("not a photo of the library: " + shown + " (" + refused.message() + ")");
}

uint64_t thumbnail_prewarm_thread(const fs::path& data_dir, const std::shared_ptr<Database>& db) {
  const fs::path folder = thumbnail_dir(data_dir);
  std::optional<std::vector<PrewarmPhoto>> list = prewarm_list(*db);
  if (!list || list->empty()) return 0;
  log_info(log_target::kVorn, "thumb prewarm: {} files", list->size());
  auto queue = std::make_shared<PrewarmQueue>();
  for (int i = 0; i < 2; ++i) {
    start_detached("thumbnail prewarm", [folder, queue] {
      prewarm_worker(folder, queue, process_thumbnail_failures());
    });
  }
  uint64_t count = 0;
  for (PrewarmPhoto& photo : *list) {
    if (queue->stopped()) break;
    queue->push(std::move(photo));
    ++count;
    if (count % 100 == 0) log_info(log_target::kVorn, "thumb prewarm: {} queued", count);
  }
  queue->close();
  log_info(log_target::kVorn, "thumb prewarm: finished queueing {} files", count);
  return count;
}

void start_thumbnail_prewarm(fs::path data_dir, std::shared_ptr<Database> db) {
  start_detached("thumbnail prewarm", [data_dir = std::move(data_dir), db = std::move(db)] {
    thumbnail_prewarm_thread(data_dir, db);
  });
}

}  // namespace vorn
