// The tag cache: the text embedding of every custom tag's name, with its threshold, kept in
// memory so the AI queue worker matches photos without running the text encoder. Rebuilt
// whole from the library by refresh_tag_cache: once at start-up by the warm-up, after every
// change of the custom tags, and whenever the engine loader stores a new engine.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ai/engine_slot.h"
#include "db/database.h"
#include "utils/mutex.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

struct TagCacheEntry {
  std::string name;  // exactly as stored in the custom tags
  std::vector<float> embedding;
  double threshold = 0;  // a photo matches when its score is strictly greater
};

// The list behind a reader-writer lock. Readers copy it, so a refresh never waits for a
// tag pass and a tag pass never sees the list change under it. Thread-safe.
class TagCache {
 public:
  std::vector<TagCacheEntry> snapshot() const EXCLUDES(mutex_);
  void replace(std::vector<TagCacheEntry> entries) EXCLUDES(mutex_);

 private:
  friend void refresh_tag_cache(Database&, EngineSlot&, TagCache&, const TextEncoder&);
  mutable SharedMutex mutex_;
  std::vector<TagCacheEntry> entries_ GUARDED_BY(mutex_);
  // One refresh at a time, so the refresh that starts last also swaps last and the cache
  // ends up matching the library as it was last read. It guards no field.
  Mutex refresh_mutex_;
};

// A threshold in the shortest decimal form that reads back as the same double, without an
// exponent and without a fraction when whole: 0.06, 0.25, 1.
std::string threshold_text(double threshold);

// The entries, in their order, whose name equals one of `names` byte for byte (case matters).
// No names keep nothing.
std::vector<TagCacheEntry> filter_tags_by_name(std::vector<TagCacheEntry> entries,
                                               const std::vector<std::string>& names);

// The greatest dot_product (similarity.h) of `embedding` with the entries, skipping NaN
// scores; negative infinity for an empty list or one of NaN scores only.
float best_similarity(const std::vector<TagCacheEntry>& entries, std::span<const float> embedding);

// Reads the custom tags (a failure logs "tag cache: get_custom_tags failed: {}" and keeps the
// cache), embeds every name under the engine lock when an engine is loaded (a name that fails
// is left out with "tag cache: embed_text({}) failed: {}"), releases the lock, swaps the new
// list in (empty without an engine) and logs "tag cache: {} tags embedded". Never fails.
// Blocks: call it from a dedicated thread or a blocking job.
void refresh_tag_cache(Database& db, EngineSlot& slot, TagCache& cache,
                       const TextEncoder& embed = engine_text_encoder());

// Checks for an engine up to 120 times, sleeping 1 s after each check that finds none, then
// refreshes the cache whether or not one came and sets `tag_ready`. Blocks for up to two
// minutes.
inline constexpr int kWarmupChecks = 120;
inline constexpr std::chrono::milliseconds kWarmupPause{1000};
void tag_cache_warmup(Database& db, EngineSlot& slot, TagCache& cache,
                      std::atomic<bool>& tag_ready, const Sleeper& sleep = sleep_on_this_thread,
                      const TextEncoder& embed = engine_text_encoder());

// tag_cache_warmup on a detached thread of its own.
Result<void> start_tag_cache_warmup(std::shared_ptr<Database> db, std::shared_ptr<EngineSlot> slot,
                                    std::shared_ptr<TagCache> cache,
                                    std::shared_ptr<std::atomic<bool>> tag_ready);

}  // namespace vorn
