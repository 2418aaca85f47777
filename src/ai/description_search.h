// Search by description: the query's text embedding against every stored photo embedding,
// best matches first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/engine_slot.h"
#include "db/database.h"
#include "db/records.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::size_t kDescriptionSearchLimit = 500;

// (file id, dot product with `query`) of every candidate whose embedding has the query's
// length, in candidate order; the others are left out.
std::vector<std::pair<int64_t, float>> score_embeddings(
    std::span<const float> query, const std::vector<Database::EmbeddedPhoto>& candidates);

// Embeds `query` unchanged, scores every stored embedding of its length, sorts by score
// (sort_search_scores: highest first, ties in database order, NaN well-defined), keeps the
// first 500 and answers their records in that order, each with its own `score`; photos gone
// from the library meanwhile are left out. No threshold. Errors: "search error: text
// embedding failed: {embedding error}", "database error: {text}".
// REQUIRES: the caller holds the engine lock for the whole call.
Result<std::vector<FileRecord>> search_by_description(Database& db, Engine& engine,
                                                      std::string_view query,
                                                      const TextEncoder& embed = engine_text_encoder());

}  // namespace vorn
