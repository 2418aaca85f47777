#include "db/case_fold_sql.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "db/sql_text_function.h"
#include "db/sqlite.h"
#include "utils/case_fold.h"

namespace vorn {

namespace {

void folded_like_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const std::optional<std::string_view> pattern = sql_text_of(argv[0]);
  const std::optional<std::string_view> text = sql_text_of(argv[1]);
  if (!pattern || !text) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
      sqlite3_result_error_nomem(context);
    }
    return;
  }
  // The bound LIKE itself keeps on patterns: matching cost can grow steeply with their length.
  const int limit =
      sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (pattern->size() > static_cast<size_t>(limit)) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  try {
    // Both texts end in the NUL SQLite keeps after every text it hands out.
    const bool matches =
        is_ascii(*text) ? sqlite3_strlike(pattern->data(), text->data(), 0) == 0
                        : sqlite3_strlike(pattern->data(), fold_for_search(*text).c_str(), 0) == 0;
    sqlite3_result_int(context, matches ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

void register_search_functions(sqlite3* db) {
  register_sql_function(db, "fold_for_search", 1, sql_text_map_function<fold_for_search>);
  register_sql_function(db, "folded_like", 2, folded_like_function);
}

}  // namespace vorn
