/*
 * Opens SQLite connections and runs prepared statements, turning failing result codes into thrown
 * SqliteError. The open functions share one helper, which sets up the connection before anything
 * can be run on it. A Statement is prepared by its constructor, then bound, stepped and read
 * column by column. The typed readers look at the stored type before they fetch the value, so
 * SQLite's silent conversions don't reach the caller. Two small helpers at the end prepare id
 * lists for IN clauses.
 */
#include "db/sqlite.h"

#include <algorithm>
#include <string>

#include "utils/utf8.h"

namespace vorn {

namespace {

const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

SqliteConnection open_with(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when the open fails, so it is owned before `rc` is
  // looked at: the throw below then closes it. The checkpoint at close is switched off before that
  // too, so the failed path is covered as well.
  SqliteConnection db(raw);
  if (raw != nullptr) sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied into the exception before unwinding closes `raw`. The low byte is the
    // primary code: an extended 266 (SQLITE_IOERR_READ) becomes 10 (SQLITE_IOERR).
    throw SqliteError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc), rc & 0xff);
  }
  // Keeps later sqlite3_errcode() values primary, which SqliteError::is_damage() relies on when it
  // compares for equality.
  sqlite3_extended_result_codes(raw, 0);
  return db;
}

}  // namespace

SqliteConnection open_sqlite(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
}

SqliteConnection open_sqlite_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY);
}

SqliteConnection open_sqlite_existing(const std::string& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
  return open_with(path, SQLITE_OPEN_READWRITE);
}

void allow_checkpoint_at_close(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

// Stops at the first statement that fails; those before it stay in effect unless a transaction
// around them is rolled back.
void exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, because `message` is SQLite's allocation and has to be freed before the throw.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SqliteError(text, sqlite3_errcode(db));
  }
}

// Only the first statement of `sql` is compiled, as no tail pointer is asked for. The length is
// passed, so the view needs no terminating zero. When this throws the destructor doesn't run, but
// SQLite leaves `stmt_` null on an error, so nothing leaks.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail();
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Reads the connection's latest error, so it must come before any other call on `db_`.
void Statement::fail() const { throw SqliteError(sqlite3_errmsg(db_), sqlite3_errcode(db_)); }

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) fail();
}

// SQLite refuses a bind while the statement is part-way through its rows; call reset() before
// binding again.
Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may die as soon as this returns.
  check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::byte> blob) {
  // A zero-length blob must still be a blob, not NULL: bind_zeroblob keeps the type.
  const int rc =
      blob.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                   : sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  check_bind(rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Every other code ends here, SQLITE_BUSY included; nothing is retried.
  fail();
}

void Statement::run() {
  while (step()) {
  }
}

// The outcome of the last step was already reported by step(), so reset's echo of it is not.
void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  throw SqliteError(std::string("Invalid column type ") +
                    storage_type_name(sqlite3_column_type(stmt_, column)) +
                    " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const {
  // Checked first because sqlite3_column_int64 would turn the text "abc" into 0 without an error.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) type_error(column);
  return sqlite3_column_int64(stmt_, column);
}

std::optional<int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

double Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // A stored 3 reads as 3.0; beyond 2^53 the double may round the integer.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  if (type != SQLITE_FLOAT) type_error(column);
  return sqlite3_column_double(stmt_, column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::string_view Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) type_error(column);
  // The text is fetched before its byte count, the order SQLite asks for, since fetching can
  // convert the value. Taking the length from SQLite keeps zero bytes inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const std::string_view value(bytes ? bytes : "",
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  // SQLite stores text without checking its encoding, so bad bytes are caught here.
  if (!is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt_, column);
    throw SqliteError("Invalid UTF-8 text at index: " + std::to_string(column) +
                      ", name: " + (name ? name : ""));
  }
  return value;
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::span<const std::byte> Statement::blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) type_error(column);
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite gives a null pointer for a zero-length blob, which becomes an empty span.
  return data ? std::span<const std::byte>(data, size) : std::span<const std::byte>{};
}

std::string placeholders(size_t n) {
  std::string text;
  text.reserve(n * 2);
  // For n = 3 this gives "?,?,?", and for 0 an empty string. A bare "?" takes the number after the
  // highest used so far, so behind ?1 and ?2 the list starts at ?3, as for_each_id_chunk binds it.
  for (size_t i = 0; i < n; ++i) text += i ? ",?" : "?";
  return text;
}

std::vector<int64_t> distinct_ids(std::span<const int64_t> ids) {
  std::vector<int64_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  // std::unique only drops neighbouring repeats, hence the sort: {5, 2, 5} becomes {2, 5, 5}, then
  // {2, 5}.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

}  // namespace vorn
