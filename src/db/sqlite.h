// Thin RAII layer over the SQLite C API, used only inside src/db. Failures are thrown as
// SqliteError and turned into error values by Database before they leave the module.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorn {

// A failed SQLite call or a column that holds a value of the wrong storage type. what() is the
// text the caller returns unchanged; code() SQLite's primary result code (SQLITE_ERROR for a
// fault found here).
class SqliteError : public std::runtime_error {
 public:
  explicit SqliteError(const std::string& text, int code = SQLITE_ERROR)
      : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }
  // The file's bytes are not a database SQLite can read.
  bool is_damage() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

 private:
  int code_;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// No connection checkpoints when it closes as the file's last one, unless its owner allows it
// once it has checked the -wal: a connection that failed to open, or closes because its -wal
// was damaged, leaves the files byte for byte as they were.

// Opens (creating when missing) the file read-write; the caller serialises all use.
SqliteConnection open_sqlite(const std::string& path);
// Opens an existing file for reading only; the caller serialises all use.
SqliteConnection open_sqlite_read_only(const std::string& path);
// Opens an existing file read-write for a checkpoint of its own.
SqliteConnection open_sqlite_existing(const std::string& path);
// Lets SQLite checkpoint when `db` closes as the file's last connection.
void allow_checkpoint_at_close(sqlite3* db);

// Runs every statement of `sql` in order, ignoring the rows they return.
void exec_batch(sqlite3* db, const char* sql);

// One prepared statement. Parameters are bound by position (1-based, as ?1, ?2 ...); columns
// are read by position (0-based) with a check of the stored type.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const std::byte> blob);
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Keeps a string literal from binding as a pointer-to-bool.
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  bool step();
  // Runs a statement that returns no rows of interest.
  void run();
  // Makes the statement ready to run again; bindings stay until rebound.
  void reset();

  bool is_null(int column) const;
  // The stored type of the column's value: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
  // SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const { return sqlite3_column_type(stmt_, column); }
  // The column's name as the statement gives it; null when SQLite has none.
  const char* column_name(int column) const { return sqlite3_column_name(stmt_, column); }
  // Each reader accepts only its storage type; NULL is accepted only by the optional forms.
  int64_t integer(int column) const;
  std::optional<int64_t> optional_integer(int column) const;
  // A stored integer is widened to a double.
  double real(int column) const;
  std::optional<double> optional_real(int column) const;
  // Text must be valid UTF-8.
  std::string text(int column) const;
  // text() without the copy: valid until the next step() or the statement's end.
  std::string_view text_view(int column) const;
  std::optional<std::string> optional_text(int column) const;
  // Valid until the next step() or the statement's end; copy what must outlive the row.
  std::span<const std::byte> blob(int column) const;

 private:
  [[noreturn]] void fail() const;
  [[noreturn]] void type_error(int column) const;
  void check_bind(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The number of rows the last INSERT, UPDATE or DELETE on `db` changed.
inline uint64_t changed_rows(sqlite3* db) { return static_cast<uint64_t>(sqlite3_changes64(db)); }

// "?,?,?" for n parameters: the placeholder list of an IN clause over bound ids.
std::string placeholders(size_t n);

// Runs `body` as one IMMEDIATE transaction: committed when it returns, rolled back when it
// throws, so a failure (or a kill) part-way leaves none of its writes. IMMEDIATE takes the
// write lock up front, so a busy library fails before the first write.
// REQUIRES: no transaction is open on `db`.
template <class Body>
auto in_transaction(sqlite3* db, Body&& body) -> decltype(body()) {
  exec_batch(db, "BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      exec_batch(db, "COMMIT");
    } else {
      auto value = body();
      exec_batch(db, "COMMIT");
      return value;
    }
  } catch (...) {
    // Fails harmlessly when SQLite has already rolled the transaction back itself.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Ids per statement of an id list. Far under SQLite's parameter limit, and small enough that
// building a statement's IN list stays cheap, large enough that a million ids are a thousand
// statements.
inline constexpr size_t kIdChunk = 1000;

// The ids ascending without repeats: writing one photo twice is wasted work, and sorted ids
// walk the row index in order.
std::vector<int64_t> distinct_ids(std::span<const int64_t> ids);

// Runs "`head` IN (?,...) `tail`" once per chunk of at most kIdChunk `ids`, the ids bound
// after the `leading` parameters (?1..?leading) that `each(Statement&)` binds before it steps
// or runs the statement. One statement is prepared per chunk size, not per chunk.
template <class Each>
void for_each_id_chunk(sqlite3* db, std::span<const int64_t> ids, std::string_view head,
                       std::string_view tail, int leading, Each&& each) {
  std::optional<Statement> full;
  for (size_t start = 0; start < ids.size(); start += kIdChunk) {
    const std::span<const int64_t> chunk =
        ids.subspan(start, std::min(kIdChunk, ids.size() - start));
    std::optional<Statement> last;
    std::optional<Statement>& statement = chunk.size() == kIdChunk ? full : last;
    if (!statement) {
      std::string sql(head);
      sql.append(" IN (").append(placeholders(chunk.size())).append(") ").append(tail);
      statement.emplace(db, sql);
    } else {
      statement->reset();
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
      statement->bind(leading + 1 + static_cast<int>(i), chunk[i]);
    }
    each(*statement);
  }
}

}  // namespace vorn
