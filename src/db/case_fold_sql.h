// The search's case rule as SQL functions of the connection, so that stored names and tags
// are folded the way the query is (SQLite's own LIKE folds ASCII letters only).
#pragma once

#include <sqlite3.h>

namespace vorn {

// Both functions are deterministic, but no index, view or trigger may use them: the file must
// stay readable and writable by tools that do not know them.
//
// fold_for_search(text): fold_for_search of it (utils/case_fold.h); NULL stays NULL and any
// other value is read as its text.
// folded_like(pattern, text): `text LIKE pattern` with `text` folded first (the caller folds
// the pattern), without making a folded copy of ASCII text; NULL when `text` is NULL. A
// pattern past SQLite's LIKE length limit fails as LIKE does.
//
// Registers both on `db`; throws SqliteError when SQLite refuses.
void register_search_functions(sqlite3* db);

}  // namespace vorn
