#include "db/case_fold_sql.h"

#include <new>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "utils/case_fold.h"

namespace vorn {

namespace {

void fold_for_search_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) sqlite3_result_error_nomem(context);
    return;  // NULL in, NULL out
  }
  const std::string_view view(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  // Most names are plain ASCII: SQLite copies them back without a string of ours.
  if (is_ascii(view)) {
    sqlite3_result_text64(context, view.data(), view.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return;
  }
  try {
    const std::string folded = fold_for_search(view);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

void register_fold_for_search(sqlite3* db) {
  const int rc = sqlite3_create_function_v2(
      db, kFoldForSearchSql, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      fold_for_search_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db));
}

}  // namespace vorn
