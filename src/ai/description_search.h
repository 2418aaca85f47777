// Search by description: the query's text embedding against every stored photo embedding,
// best matches first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/engine_slot.h"
#include "db/database.h"
#include "db/embedding_matrix.h"
#include "db/records.h"
#include "utils/parallel_pool.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::size_t kDescriptionSearchLimit = 500;

// (file id, dot product with `query`) of every row of `matrix`, in row order, scored on the
// threads of `pool`; each score is dot_product(query, row) bit for bit, whatever the number
// of threads.
// REQUIRES: matrix.dimensions() == query.size().
std::vector<std::pair<int64_t, float>> score_matrix(std::span<const float> query,
                                                    const EmbeddingMatrix& matrix,
                                                    ParallelPool& pool);

// Cuts `scores` (unique ids, any order) down to the kDescriptionSearchLimit best, in the order
// sort_search_scores gives them when they are listed by ascending id: highest first, ties by
// ascending id, NaN scores after every number in lists of more than 20.
void keep_best_search_scores(std::vector<std::pair<int64_t, float>>& scores);

// Embeds `query` unchanged, scores every stored embedding of its length (the library's
// embedding matrix, kept between searches), keeps the best 500 (keep_best_search_scores) and
// answers their records in that order, each with its own `score`; photos gone
// from the library meanwhile are left out. No threshold. Scoring runs on `pool`. Errors:
// "search error: text embedding failed: {embedding error}", "database error: {text}".
// REQUIRES: the caller holds the engine lock for the whole call.
Result<std::vector<FileRecord>> search_by_description(
    Database& db, Engine& engine, std::string_view query, ParallelPool& pool,
    const TextEncoder& embed = engine_text_encoder());

// Reads the library's embedding matrix on a detached thread of its own, so that the first
// search after the engine is loaded finds it ready (or waits for that one read). A failure is
// logged as a warning; the first search then reads the matrix itself.
void prepare_description_search(std::shared_ptr<Database> db);

}  // namespace vorn
