#include "ai/description_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/sort_orders.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

namespace {

Error database_error(std::string text) { return make_error("database error: " + std::move(text)); }

constexpr std::size_t kLanes = EmbeddingMatrix::kLanes;
// Four blocks side by side: the sums of one block each wait on their own last addition, so a
// block at a time left the adders idle most of the time.
constexpr std::size_t kBlocksAtOnce = 4;
// 256 rows, three quarters of a megabyte at 768 floats: enough parts for every thread to
// finish near the others, few enough that handing them out costs nothing.
constexpr std::size_t kBlocksPerPart = 32;

// The eight lanes of a block as one value (one AVX register, or two SSE registers), loaded
// from any float's address: blocks are only as aligned as a float. A vector type may alias its
// element type.
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float))));

// The kernels below are built for AVX2 where the processor has it, else for the build's own
// target; the AVX2 build leaves fused multiply-add out on purpose: it rounds once where the
// plain sum rounds twice, which would change the scores. Each lane adds its products in index
// order from zero, as dot_product does.

// The row sums of the four blocks from `blocks` on, kLanes per block, into `sums`.
__attribute__((target_clones("avx2", "default"))) void sum_four_blocks(const float* query,
                                                                       std::size_t dimensions,
                                                                       const float* blocks,
                                                                       float* sums) {
  // One Lanes per index of a block: the next block starts `dimensions` Lanes further.
  const auto* lanes = reinterpret_cast<const Lanes*>(blocks);
  Lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
  for (std::size_t i = 0; i < dimensions; ++i) {
    const Lanes q = Lanes{} + query[i];
    s0 += lanes[i] * q;
    s1 += lanes[i + dimensions] * q;
    s2 += lanes[i + 2 * dimensions] * q;
    s3 += lanes[i + 3 * dimensions] * q;
  }
  std::memcpy(sums, &s0, sizeof s0);
  std::memcpy(sums + kLanes, &s1, sizeof s1);
  std::memcpy(sums + 2 * kLanes, &s2, sizeof s2);
  std::memcpy(sums + 3 * kLanes, &s3, sizeof s3);
}

__attribute__((target_clones("avx2", "default"))) void sum_one_block(const float* query,
                                                                     std::size_t dimensions,
                                                                     const float* block,
                                                                     float* sums) {
  const auto* lanes = reinterpret_cast<const Lanes*>(block);
  Lanes s = {};
  for (std::size_t i = 0; i < dimensions; ++i) s += lanes[i] * (Lanes{} + query[i]);
  std::memcpy(sums, &s, sizeof s);
}

}  // namespace

std::vector<std::pair<int64_t, float>> score_matrix(std::span<const float> query,
                                                    const EmbeddingMatrix& matrix,
                                                    ParallelPool& pool) {
  const std::span<const int64_t> ids = matrix.ids();
  std::vector<std::pair<int64_t, float>> scores(ids.size());
  const std::size_t parts = (matrix.blocks() + kBlocksPerPart - 1) / kBlocksPerPart;
  pool.run(parts, [&](std::size_t part) {
    const std::size_t first = part * kBlocksPerPart;
    const std::size_t last = std::min(first + kBlocksPerPart, matrix.blocks());
    alignas(32) float sums[kBlocksAtOnce * kLanes];
    for (std::size_t block = first; block < last; block += kBlocksAtOnce) {
      const std::size_t count = std::min(kBlocksAtOnce, last - block);
      if (count == kBlocksAtOnce) {
        sum_four_blocks(query.data(), query.size(), matrix.block(block), sums);
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          sum_one_block(query.data(), query.size(), matrix.block(block + i), sums + i * kLanes);
        }
      }
      const std::size_t first_row = block * kLanes;
      const std::size_t rows = std::min(count * kLanes, ids.size() - first_row);
      for (std::size_t row = 0; row < rows; ++row) {
        scores[first_row + row] = {ids[first_row + row], sums[row]};
      }
    }
  });
  return scores;
}

void keep_best_search_scores(std::vector<std::pair<int64_t, float>>& scores) {
  if (scores.size() <= kDescriptionSearchLimit) {
    std::sort(scores.begin(), scores.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    sort_search_scores(scores);
    return;
  }
  // Longer than the limit, so longer than sort_search_scores' short lists: its order there,
  // made total by the id, picks the same first 500 without sorting the rest.
  const auto before = [](const std::pair<int64_t, float>& a, const std::pair<int64_t, float>& b) {
    const bool a_nan = std::isnan(a.second);
    const bool b_nan = std::isnan(b.second);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  };
  const auto end = scores.begin() + static_cast<std::ptrdiff_t>(kDescriptionSearchLimit);
  std::nth_element(scores.begin(), end, scores.end(), before);
  scores.erase(end, scores.end());
  std::sort(scores.begin(), scores.end(), before);
}

Result<std::vector<FileRecord>> search_by_description(Database& db, Engine& engine,
                                                      std::string_view query, ParallelPool& pool,
                                                      const TextEncoder& embed) {
  Result<std::vector<float>> query_embedding = embed(engine, query);
  if (!query_embedding) {
    return make_error("search error: text embedding failed: " + query_embedding.error());
  }
  std::vector<std::pair<int64_t, float>> scores;
  Result<void> scored =
      db.read_embedding_matrix(query_embedding->size(), [&](const EmbeddingMatrix& matrix) {
        scores = score_matrix(*query_embedding, matrix, pool);
      });
  if (!scored) return database_error(scored.error());
  keep_best_search_scores(scores);

  std::vector<int64_t> ids;
  ids.reserve(scores.size());
  for (const auto& [id, score] : scores) ids.push_back(id);
  Result<std::vector<FileRecord>> records = db.get_photos_by_ids(ids);
  if (!records) return database_error(records.error());
  // The records come in the order of `ids`, less the photos gone meanwhile.
  auto scored_photo = scores.begin();
  for (FileRecord& record : *records) {
    while (scored_photo->first != record.id) ++scored_photo;
    record.score = scored_photo->second;
  }
  return records;
}

void prepare_description_search(std::shared_ptr<Database> db) {
  Result<void> spawned = spawn_detached_thread([db = std::move(db)] {
    if (Result<void> prepared = db->prepare_embedding_matrix(); !prepared) {
      log_warn(log_target::kVorn, "embedding matrix not read ahead: {}", prepared.error());
    }
  });
  if (!spawned) log_warn(log_target::kVorn, "embedding matrix not read ahead: {}", spawned.error());
}

}  // namespace vorn
