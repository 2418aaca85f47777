// The database's LIMIT/OFFSET paging of pending photos, over rows a fake store keeps in memory.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "db/database.h"

namespace vorn::test {

// The pending rows (`is_pending(row)`) in ascending id, `offset` of them skipped, at most
// `limit` kept. Row is any record with a std::string `path`.
template <class Row, class IsPending>
std::vector<Database::PendingPhoto> pending_page(const std::map<int64_t, Row>& rows, int64_t limit,
                                                 int64_t offset, IsPending is_pending) {
  std::vector<Database::PendingPhoto> page;
  int64_t skipped = 0;
  for (const auto& [id, row] : rows) {
    if (!is_pending(row)) continue;
    if (skipped++ < offset) continue;
    if (static_cast<int64_t>(page.size()) == limit) break;
    page.push_back({id, row.path});
  }
  return page;
}

}  // namespace vorn::test
