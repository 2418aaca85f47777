/*
 * Binds each list's key or score to the shared stable sorts, which reorder the caller's vector in
 * place.
 */
#include "db/sort_orders.h"

namespace vorn {

void sort_duplicate_groups(std::vector<std::vector<FileRecord>>& groups) {
  // Returns a reference, so comparisons copy no path.
  sort_by_text(groups, [](const std::vector<FileRecord>& group) -> const std::string& {
    return group.front().path;
  });
}

void sort_tag_scores(std::vector<std::pair<std::string, float>>& scores) {
  sort_by_score_descending(scores);
}

void sort_search_scores(std::vector<std::pair<int64_t, float>>& scores) {
  sort_by_score_descending(scores);
}

}  // namespace vorn
