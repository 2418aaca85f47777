// Thin RAII layer over the SQLite C API, used only inside src/db. Failures are thrown as
// SqliteError and turned into error values by Database before they leave the module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A failed SQLite call or a column that holds a value of the wrong storage type. what() is the
// text the caller returns unchanged.
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens (creating when missing) the file read-write; the caller serialises all use.
SqliteConnection open_sqlite(const std::string& path);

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
  // Each reader accepts only its storage type; NULL is accepted only by the optional forms.
  int64_t integer(int column) const;
  std::optional<int64_t> optional_integer(int column) const;
  // A stored integer is widened to a double.
  double real(int column) const;
  std::optional<double> optional_real(int column) const;
  // Text must be valid UTF-8.
  std::string text(int column) const;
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

}  // namespace vorn
