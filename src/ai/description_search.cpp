#include "ai/description_search.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "ai/similarity.h"
#include "utils/sort_orders.h"

namespace vorn {

namespace {

Error database_error(std::string text) { return make_error("database error: " + std::move(text)); }

// Scores kLanes candidates side by side: each sum still runs in index order on its own, so
// the result equals dot_product exactly. The rows are first copied column by column into a
// small tile, so that the kLanes values of one index lie next to each other and the sums
// advance with vector instructions (one running sum per row would wait on every addition).
constexpr std::size_t kLanes = 8;

void score_lanes(std::span<const float> query, const std::array<const float*, kLanes>& rows,
                 std::vector<float>& tile, std::array<float, kLanes>& sums) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const float* row = rows[lane];
    for (std::size_t i = 0; i < query.size(); ++i) tile[i * kLanes + lane] = row[i];
  }
  alignas(32) float acc[kLanes] = {};
  for (std::size_t i = 0; i < query.size(); ++i) {
    const float q = query[i];
    const float* column = &tile[i * kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) acc[lane] += column[lane] * q;
  }
  std::copy(std::begin(acc), std::end(acc), sums.begin());
}

}  // namespace

std::vector<std::pair<int64_t, float>> score_embeddings(
    std::span<const float> query, const std::vector<Database::EmbeddedPhoto>& candidates) {
  std::vector<std::pair<int64_t, float>> scores;
  scores.reserve(candidates.size());
  std::array<const float*, kLanes> rows{};
  std::array<int64_t, kLanes> ids{};
  std::array<float, kLanes> sums{};
  std::vector<float> tile(query.size() * kLanes);
  std::size_t filled = 0;
  for (const Database::EmbeddedPhoto& photo : candidates) {
    if (photo.embedding.size() != query.size()) continue;
    rows[filled] = photo.embedding.data();
    ids[filled] = photo.id;
    if (++filled < kLanes) continue;
    score_lanes(query, rows, tile, sums);
    for (std::size_t lane = 0; lane < kLanes; ++lane) scores.emplace_back(ids[lane], sums[lane]);
    filled = 0;
  }
  for (std::size_t lane = 0; lane < filled; ++lane) {
    scores.emplace_back(ids[lane], dot_product(query, {rows[lane], query.size()}));
  }
  return scores;
}

Result<std::vector<FileRecord>> search_by_description(Database& db, Engine& engine,
                                                      std::string_view query,
                                                      const TextEncoder& embed) {
  Result<std::vector<float>> query_embedding = embed(engine, query);
  if (!query_embedding) {
    return make_error("search error: text embedding failed: " + query_embedding.error());
  }
  Result<std::vector<Database::EmbeddedPhoto>> candidates = db.get_all_embeddings();
  if (!candidates) return database_error(candidates.error());

  std::vector<std::pair<int64_t, float>> scores = score_embeddings(*query_embedding, *candidates);
  sort_search_scores(scores);
  if (scores.size() > kDescriptionSearchLimit) scores.resize(kDescriptionSearchLimit);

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
