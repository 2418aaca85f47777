/*
 * Fills in missing reject flags in two passes over one store. run_reject_metrics asks for the
 * prompt's embedding, compares the stored image embeddings with it, then counts the photos waiting
 * for exposure and hands that count to reject_metrics_worker, which needs it only for progress.
 * The worker takes page after page and sends each photo through analyse_photo, which opens it
 * beneath a library folder, and through guarded_analysis, which turns decoder trouble into an
 * ordinary result. What remains to be done is known from the store's pending set alone.
 */
#include "library/reject_metrics.h"

#include <utility>

#include "ai/similarity.h"
#include "library/photo_reading.h"
#include "library/thumbnail_cache.h"
#include "platform/place_beneath.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

class DatabaseRejectStore : public RejectMetricsStore {
 public:
  explicit DatabaseRejectStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  Result<std::vector<Database::PendingPhoto>> get_exposure_pending(int64_t limit,
                                                                   int64_t offset) override {
    return db_->get_exposure_pending(limit, offset);
  }
  Result<void> set_exposure(int64_t file_id, bool overexposed, bool underexposed) override {
    return db_->set_exposure(file_id, overexposed, underexposed);
  }
  Result<int64_t> count_exposure_pending() override { return db_->count_exposure_pending(); }
  Result<std::vector<Database::EmbeddedPhoto>> get_eyes_pending() override {
    return db_->get_eyes_pending();
  }
  Result<void> set_eyes_closed(int64_t file_id, bool eyes_closed) override {
    return db_->set_eyes_closed(file_id, eyes_closed);
  }
  Result<std::vector<std::string>> get_folder_keys() override { return library_folder_keys(*db_); }

 private:
  std::shared_ptr<Database> db_;
};

void emit_if_listened(EventSink* app, std::string_view event, const Json& payload) {
  if (app != nullptr) app->emit(event, payload);
}

// The analysis of one photo; a file that does not decode, or an exception from inside a
// decoder library, counts as a failure and the photo as normally exposed, so one hostile file
// cannot end the run.
std::pair<ExposureFlags, bool> guarded_analysis(const ExposureAnalyzer& analyze,
                                                const fs::path& image) {
  try {
    auto flags = analyze(image);
    if (!flags) return {ExposureFlags{}, false};
    return {*flags, true};
  } catch (...) {
    return {ExposureFlags{}, false};
  }
}

// The analysis of the photo at `path`, read beneath the library folders; `analysed` false
// for a failure, `refused` when the photo was not read and stays pending.
struct PhotoAnalysis {
  ExposureFlags flags;
  bool analysed = false;
  bool refused = false;
};

PhotoAnalysis analyse_photo(const ExposureAnalyzer& analyze, const fs::path& thumbnail_folder,
                            std::span<const std::string> folders, const std::string& path) {
  auto [place, refused] = PlaceBeneath::open_in_any(folders, path);
  if (refused) {
    // A photo that is gone comes back neither analysed nor refused: the worker counts a failure
    // but still stores (false, false), so the photo leaves the pending set instead of returning in
    // every run.
    if (names_nothing(refused)) return {};
    log_warn(log_target::kVorn, "reject exposure: {} not read: {}", to_valid_utf8(path),
             refused.message());
    // These flags are placeholders: the worker stores nothing for a refused photo.
    return {ExposureFlags{}, false, true};
  }
  const auto [flags, analysed] = guarded_analysis(
      analyze, analysis_image_path(thumbnail_folder, path, place.path_through_folder()));
  return {flags, analysed, false};
}

}  // namespace

std::unique_ptr<RejectMetricsStore> database_reject_store(std::shared_ptr<Database> db) {
  return std::make_unique<DatabaseRejectStore>(std::move(db));
}

bool shows_closed_eyes(std::span<const float> image, std::span<const float> prompt) {
  // An empty overlap sums to 0, and a NaN sum compares false: both are "not closed".
  return dot_product(image, prompt) > kEyesClosedThreshold;
}

Result<void> run_eyes_closed_pass(RejectMetricsStore& store, std::span<const float> prompt) {
  // Read in one go, without pages, so the flags stored during the loop cannot shift the list being
  // walked.
  auto pending = store.get_eyes_pending();
  if (!pending) return std::move(pending).take_error();
  uint64_t closed = 0;
  for (const Database::EmbeddedPhoto& photo : *pending) {
    const bool shows = shows_closed_eyes(photo.embedding, prompt);
    if (auto stored = store.set_eyes_closed(photo.id, shows); !stored) return stored;
    closed += shows;
  }
  log_info(log_target::kVorn, "reject metrics: eyes-closed checked {} files ({} closed)",
           pending->size(), closed);
  return {};
}

Result<void> reject_metrics_worker(EventSink* app, const fs::path& data_dir,
                                   RejectMetricsStore& store, int64_t total,
                                   const ExposureAnalyzer& analyze) {
  const fs::path folder = thumbnail_dir(data_dir);
  // Read once for the whole run: a photo in a folder added later is refused, unless another listed
  // folder holds it, and waits for the next run.
  auto library_folders = store.get_folder_keys();
  if (!library_folders) return std::move(library_folders).take_error();
  uint64_t visited = 0;
  uint64_t failed = 0;
  uint64_t still_pending = 0;
  for (;;) {
    // Photos left pending have lower ids than the unvisited ones, so skipping their number lands
    // on the first unvisited photo. With 120 pending and 2 of the first 50 left so, the next query
    // skips 2 of the remaining 72; an offset of 50 would pass over 48 photos never visited.
    auto page = store.get_exposure_pending(kRejectPageSize, static_cast<int64_t>(still_pending));
    if (!page) return std::move(page).take_error();
    if (page->empty()) break;
    for (const Database::PendingPhoto& photo : *page) {
      const PhotoAnalysis analysis = analyse_photo(analyze, folder, *library_folders, photo.path);
      const ExposureFlags flags = analysis.flags;
      failed += !analysis.analysed;
      // The two branches exclude each other, so still_pending grows by at most one per photo; a
      // second count would make the next offset skip an unvisited photo.
      if (analysis.refused) {
        ++still_pending;
      } else if (auto stored = store.set_exposure(photo.id, flags.overexposed, flags.underexposed);
                 !stored) {
        log_warn(log_target::kVorn, "reject exposure update failed for {}: {}", photo.path,
                 stored.error());
        ++failed;
        ++still_pending;
      }
      ++visited;
      // With a total of 45, events go out at 20, 40 and 45. Photos added meanwhile can carry
      // `done` past `total`.
      if (visited % kRejectProgressEvery == 0 || static_cast<int64_t>(visited) == total) {
        emit_if_listened(app, kRejectProgressEvent, Json{{"done", visited}, {"total", total}});
      }
    }
  }
  emit_if_listened(app, kRejectCompleteEvent, Json::object());
  log_info(log_target::kVorn,
           "reject metrics: exposure analyzed {} files ({} failed, treated as normal)", visited,
           failed);
  return {};
}

Result<void> run_reject_metrics(EventSink* app, const fs::path& data_dir, RejectMetricsStore& store,
                                const PromptEmbedding& embed_prompt,
                                const ExposureAnalyzer& analyze) {
  using PromptResult = Result<std::optional<std::vector<float>>>;
  // An empty function is treated like an engine that is not loaded: the eyes pass is skipped and
  // the exposure job still runs.
  PromptResult prompt = embed_prompt ? embed_prompt() : PromptResult(std::nullopt);
  if (!prompt) return std::move(prompt).take_error();
  if (prompt->has_value()) {
    if (auto eyes = run_eyes_closed_pass(store, **prompt); !eyes) return eyes;
  }
  auto total = store.count_exposure_pending();
  if (!total) return std::move(total).take_error();
  return reject_metrics_worker(app, data_dir, store, *total, analyze);
}

}  // namespace vorn
