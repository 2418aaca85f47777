#include "ai/description_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sort_orders.h"

namespace vorn {

namespace {

Error database_error(std::string text) { return make_error("database error: " + std::move(text)); }

}  // namespace

std::vector<std::pair<int64_t, float>> score_matrix(std::span<const float> query,
                                                    const EmbeddingMatrix& matrix) {
  constexpr std::size_t kLanes = EmbeddingMatrix::kLanes;
  const std::span<const int64_t> ids = matrix.ids();
  std::vector<std::pair<int64_t, float>> scores;
  scores.reserve(ids.size());
  for (std::size_t block_index = 0; block_index < matrix.blocks(); ++block_index) {
    const float* block = matrix.block(block_index);
    // One running sum per row would wait on every addition; eight side by side advance with
    // vector instructions, each still adding in index order.
    alignas(32) float sums[kLanes] = {};
    for (std::size_t i = 0; i < query.size(); ++i) {
      const float q = query[i];
      const float* column = block + i * kLanes;
      for (std::size_t lane = 0; lane < kLanes; ++lane) sums[lane] += column[lane] * q;
    }
    const std::size_t first = block_index * kLanes;
    const std::size_t lanes = std::min(kLanes, ids.size() - first);
    for (std::size_t lane = 0; lane < lanes; ++lane)
      scores.emplace_back(ids[first + lane], sums[lane]);
  }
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
                                                      std::string_view query,
                                                      const TextEncoder& embed) {
  Result<std::vector<float>> query_embedding = embed(engine, query);
  if (!query_embedding) {
    return make_error("search error: text embedding failed: " + query_embedding.error());
  }
  std::vector<std::pair<int64_t, float>> scores;
  Result<void> scored = db.read_embedding_matrix(
      query_embedding->size(),
      [&](const EmbeddingMatrix& matrix) { scores = score_matrix(*query_embedding, matrix); });
  if (!scored) return database_error(scored.error());
  keep_best_search_scores(scores);

  std::vector<int64_t> ids;
  std::unordered_map<int64_t, float> score_of;
  ids.reserve(scores.size());
  for (const auto& [id, score] : scores) {
    ids.push_back(id);
    score_of.emplace(id, score);
  }
  Result<std::vector<FileRecord>> records = db.get_photos_by_ids(ids);
  if (!records) return database_error(records.error());
  for (FileRecord& record : *records) record.score = score_of.at(record.id);
  return records;
}

}  // namespace vorn
