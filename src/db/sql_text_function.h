// What the connection's own SQL functions share: reading an argument as text, a function that
// maps one text to another, and registration.
#pragma once

#include <sqlite3.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace vorn {

// The text of `value` (SQLite converts other types), or nothing for NULL.
inline std::optional<std::string_view> sql_text_of(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  if (text == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_value_bytes(value)));
}

// The body of a one-argument SQL function giving `Map` of its argument's text; NULL in, NULL
// out.
template <std::string (*Map)(std::string_view)>
void sql_text_map_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const std::optional<std::string_view> text = sql_text_of(argv[0]);
  if (!text) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) sqlite3_result_error_nomem(context);
    return;
  }
  try {
    const std::string mapped = Map(*text);
    sqlite3_result_text64(context, mapped.data(), mapped.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// Registers a deterministic function of `arguments` arguments on `db`; throws SqliteError when
// SQLite refuses.
inline void register_sql_function(sqlite3* db, const char* name, int arguments,
                                  void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  const int rc = sqlite3_create_function_v2(db, name, arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db));
}

}  // namespace vorn
