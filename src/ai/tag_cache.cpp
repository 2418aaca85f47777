/*
 * Keeps the custom tags with their text embeddings in memory, so that scoring an embedding needs
 * neither the database nor the engine. A refresh reads the tags, embeds their names under the
 * engine lock and swaps the finished list in at once; readers take copies through snapshot. The
 * warm-up thread waits for an engine, refreshes once and then raises tag_ready.
 */
#include "ai/tag_cache.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "ai/similarity.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

std::vector<TagCacheEntry> TagCache::snapshot() const {
  const ReaderLock lock(mutex_);
  return entries_;
}

void TagCache::replace(std::vector<TagCacheEntry> entries) {
  const WriterLock lock(mutex_);
  entries_ = std::move(entries);
}

std::string threshold_text(double threshold) {
  // Fixed notation with no precision asked is the shortest round-trip text; 400 digits hold
  // any double written without an exponent.
  char text[400];
  // For example, 0.25 gives "0.25" and 1e-7 gives "0.0000001".
  const auto end = std::to_chars(text, text + sizeof text, threshold, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

std::vector<TagCacheEntry> filter_tags_by_name(std::vector<TagCacheEntry> entries,
                                               const std::vector<std::string>& names) {
  std::erase_if(entries, [&](const TagCacheEntry& entry) {
    return std::find(names.begin(), names.end(), entry.name) == names.end();
  });
  return entries;
}

float best_similarity(const std::vector<TagCacheEntry>& entries, std::span<const float> embedding) {
  // Starting below every finite score lets a negative one win. With no entries, or only NaN
  // scores, the result stays minus infinity.
  float best = -std::numeric_limits<float>::infinity();
  for (const TagCacheEntry& entry : entries) {
    const float score = dot_product(embedding, entry.embedding);
    if (!std::isnan(score) && score > best) best = score;
  }
  return best;
}

void refresh_tag_cache(Database& db, EngineSlot& slot, TagCache& cache, const TextEncoder& embed) {
  // Held from the database read to the replace; otherwise a slow refresh could overwrite a newer
  // tag list with an older one.
  const MutexLock one_refresh(cache.refresh_mutex_);
  Result<std::vector<CustomTagRecord>> tags = db.get_custom_tags();
  if (!tags) {
    log_warn(log_target::kVorn, "tag cache: get_custom_tags failed: {}", tags.error());
    // The cache keeps its previous entries.
    return;
  }
  std::vector<TagCacheEntry> entries;
  {
    EngineSlot::Guard guard = slot.lock();
    // Without an engine the list stays empty, and the replace below empties the cache.
    if (Engine* engine = guard.engine()) {
      for (const CustomTagRecord& tag : *tags) {
        Result<std::vector<float>> embedding = embed(*engine, tag.name);
        if (!embedding) {
          log_warn(log_target::kVorn, "tag cache: embed_text({}) failed: {}", tag.name,
                   embedding.error());
          // Only this tag is left out; the others are still cached.
          continue;
        }
        entries.push_back({tag.name, std::move(embedding).value(), tag.threshold});
      }
    }
  }  // the engine lock goes before the cache's write lock is taken
  const std::size_t count = entries.size();
  cache.replace(std::move(entries));
  log_info(log_target::kVorn, "tag cache: {} tags embedded", count);
}

void tag_cache_warmup(Database& db, EngineSlot& slot, TagCache& cache,
                      std::atomic<bool>& tag_ready, const Sleeper& sleep,
                      const TextEncoder& embed) {
  // The wait is bounded: if no engine appears within kWarmupChecks pauses, the refresh still runs
  // and the flag is still raised, so it means the attempt is over, not that tags exist.
  for (int check = 0; check < kWarmupChecks; ++check) {
    if (slot.has_engine()) break;
    sleep(kWarmupPause);
  }
  refresh_tag_cache(db, slot, cache, embed);
  // Release order: a worker that sees the flag also sees the filled cache.
  tag_ready.store(true, std::memory_order_release);
}

Result<void> start_tag_cache_warmup(std::shared_ptr<Database> db, std::shared_ptr<EngineSlot> slot,
                                    std::shared_ptr<TagCache> cache,
                                    std::shared_ptr<std::atomic<bool>> tag_ready) {
  // The lambda owns a share of each object, so they outlive the caller for as long as the detached
  // thread uses them.
  return spawn_detached_thread([db = std::move(db), slot = std::move(slot),
                                cache = std::move(cache), tag_ready = std::move(tag_ready)] {
    tag_cache_warmup(*db, *slot, *cache, *tag_ready);
  });
}

}  // namespace vorn
