#include "library/exif_backfill.h"

#include <utility>

#include "library/photo_reading.h"
#include "platform/place_beneath.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {
namespace {

class DatabaseStore : public ExifBackfillStore {
 public:
  explicit DatabaseStore(Database& db) : db_(db) {}
  Result<std::vector<Database::PendingPhoto>> get_exif_pending(int64_t limit,
                                                               int64_t offset) override {
    return db_.get_exif_pending(limit, offset);
  }
  Result<void> set_exifs(const std::vector<Database::ExifFound>& found) override {
    return db_.set_exifs(found);
  }

 private:
  Database& db_;
};

// The photos read and not stored yet, with the paths their warnings name.
class ExifBatch {
 public:
  bool empty() const { return found_.empty(); }

  void add(const Database::PendingPhoto& photo, const ExifLens& read) {
    found_.push_back({.file_id = photo.id, .lens = read.lens, .focal_length = read.focal_length});
    paths_.push_back(photo.path);
  }

  // Stores the batch and empties it, counting the photos left unread in `still_unread`.
  void store(ExifBackfillStore& store, int64_t& still_unread) {
    if (found_.empty()) return;
    if (const Result<void> stored = store.set_exifs(found_); !stored) {
      // One photo the store refuses must not keep the rest of its batch unread.
      for (size_t i = 0; i < found_.size(); ++i) {
        const Result<void> alone = found_.size() == 1 ? stored : store.set_exifs({found_[i]});
        if (!alone) {
          log_warn(log_target::kVorn, "exif backfill update failed for {}: {}", paths_[i],
                   alone.error());
          ++still_unread;
        }
      }
    }
    found_.clear();
    paths_.clear();
  }

 private:
  std::vector<Database::ExifFound> found_;
  std::vector<std::string> paths_;
};

}  // namespace

void run_exif_backfill(ExifBackfillStore& store, const ExifLensReader& read, const SteadyNow& now) {
  int64_t still_unread = 0;
  int64_t not_readable = 0;
  ExifBatch batch;
  std::chrono::steady_clock::time_point batch_begun;
  for (;;) {
    auto page = store.get_exif_pending(kExifBackfillPageSize, still_unread);
    if (!page) {
      log_warn(log_target::kVorn, "exif backfill query failed: {}", page.error());
      return;
    }
    if (page->empty()) {
      if (not_readable != 0) {
        log_warn(log_target::kVorn,
                 "exif backfill: {} photos could not be read now and stay unread for a later run",
                 not_readable);
      }
      log_info(log_target::kVorn, "exif backfill complete");
      return;
    }
    for (const Database::PendingPhoto& photo : *page) {
      const ExifLens found = read(std::filesystem::path(photo.path));
      // Stored as read, a file busy for a moment would keep "no lens" for good.
      if (found.unreadable) {
        ++not_readable;
        ++still_unread;
        continue;
      }
      if (batch.empty()) batch_begun = now();
      batch.add(photo, found);
      if (now() - batch_begun >= kExifStoreDelay) batch.store(store, still_unread);
    }
    // Before the next page: its offset counts the photos this one left unread.
    batch.store(store, still_unread);
  }
}

ExifLens read_library_exif_lens(std::span<const std::string> folders,
                                const std::filesystem::path& path) {
  auto [place, refused] = PlaceBeneath::open_in_any(folders, path.native());
  if (!refused) return read_exif_lens(place.path_through_folder());
  ExifLens none;
  // Gone has no lens for good; a refused place says nothing about the photo's lens.
  none.unreadable = !names_nothing(refused);
  if (none.unreadable) {
    log_warn(log_target::kVorn, "exif backfill: {} not read: {}", to_valid_utf8(path.native()),
             refused.message());
  }
  return none;
}

void exif_backfill_thread(std::shared_ptr<Database> db) {
  // The folders of the run's start: a photo of a folder added meanwhile is refused as outside
  // every folder, so it stays unread for the next run, which that folder's scan starts.
  auto folders = library_folder_keys(*db);
  if (!folders) {
    log_warn(log_target::kVorn, "exif backfill: get_folder_keys failed: {}", folders.error());
    return;
  }
  DatabaseStore store(*db);
  run_exif_backfill(store, [&folders](const std::filesystem::path& path) {
    return read_library_exif_lens(*folders, path);
  });
}

void start_exif_backfill(std::shared_ptr<Database> db, const ThreadSpawner& spawn) {
  // The run is only a fill-in: the next scan starts another, so the program goes on without it.
  if (auto started = spawn([db = std::move(db)]() mutable { exif_backfill_thread(std::move(db)); });
      !started) {
    log_warn(log_target::kVorn, "cannot start exif backfill thread: {}", started.error());
  }
}

}  // namespace vorn
