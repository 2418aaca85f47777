#include "db/case_fold_sql.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "utils/case_fold.h"

namespace vorn {

namespace {

// The text of `value` (SQLite converts other types), or nothing for NULL.
std::optional<std::string_view> text_of(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  if (text == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_value_bytes(value)));
}

void fold_for_search_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const std::optional<std::string_view> text = text_of(argv[0]);
  if (!text) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) sqlite3_result_error_nomem(context);
    return;  // NULL in, NULL out
  }
  try {
    const std::string folded = fold_for_search(*text);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

void folded_like_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const std::optional<std::string_view> pattern = text_of(argv[0]);
  const std::optional<std::string_view> text = text_of(argv[1]);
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

void register_function(sqlite3* db, const char* name, int arguments,
                       void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  const int rc = sqlite3_create_function_v2(db, name, arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db));
}

}  // namespace

void register_search_functions(sqlite3* db) {
  register_function(db, "fold_for_search", 1, fold_for_search_function);
  register_function(db, "folded_like", 2, folded_like_function);
}

}  // namespace vorn
