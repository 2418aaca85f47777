// The search's case rule as an SQL function of the connection, so that stored names and tags
// are folded the way the query is (SQLite's own LIKE folds ASCII letters only).
#pragma once

#include <sqlite3.h>

namespace vorn {

// The name of the function, taking one text: fold_for_search of it (utils/case_fold.h); NULL
// stays NULL and any other value is read as its text. The function is deterministic, but no
// index, view or trigger may use it: the file must stay readable and writable by tools that
// do not know it.
inline constexpr const char* kFoldForSearchSql = "fold_for_search";

// Registers the function on `db`; throws SqliteError when SQLite refuses.
void register_fold_for_search(sqlite3* db);

}  // namespace vorn
