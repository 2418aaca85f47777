// Reading (id, display path) rows, the shape every pending list of the library shares. Only
// the database's own sources include this.
#pragma once

#include <vector>

#include "db/database.h"

namespace vorn {

// REQUIRES: the statement selects the file id, then its display path.
inline std::vector<Database::PendingPhoto> collect_pending(Statement& statement) {
  std::vector<Database::PendingPhoto> rows;
  while (statement.step()) rows.push_back({statement.integer(0), statement.text(1)});
  return rows;
}

}  // namespace vorn
