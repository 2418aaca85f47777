// Reaches into Database for tests: its lock wrapper, so a test can end a method abnormally;
// the call its -wal and -shm are read with, so a test can make those reads fail;
// the embedding matrix it keeps, so a test can hold a full read part-way and see who waits;
// and its connection's authorizer, so a test can count the statements a method prepares.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "db/locked_call.h"
#include "db/wal_format.h"

namespace vorn {

class DatabaseTestPeer {
 public:
  static Result<int> throw_inside(Database& db) {
    return db.locked([](sqlite3*) -> int { throw std::logic_error("unexpected fault"); });
  }
  static int64_t pragma(Database& db, const std::string& name) {
    auto value = db.locked([&](sqlite3* connection) {
      Statement statement(connection, "PRAGMA " + name);
      statement.step();
      return statement.integer(0);
    });
    return value.ok() ? *value : -1;
  }

  // Holds the library's lock once no checkpoint runs: nothing of the program touches the
  // library's files meanwhile.
  static std::unique_ptr<MutexLock> hold(Database& db) NO_THREAD_SAFETY_ANALYSIS {
    auto lock = std::make_unique<MutexLock>(db.mutex_);
    db.settled_.wait(*lock, [&db]() NO_THREAD_SAFETY_ANALYSIS { return !db.settling_; });
    return lock;
  }

  // Reads the library's -wal and -shm with `read_at` from now on, as a failing disk would.
  static void read_wal_files_with(Database& db, wal_format::ReadAt read_at) {
    const MutexLock lock(db.mutex_);
    db.wal_.read_with(read_at);
  }

  // Runs `hook` inside every later full read of the matrix, once its view is fixed.
  static void before_full_read_rows(Database& db, std::function<void()> hook) {
    const MutexLock lock(db.mutex_);
    db.embeddings_.before_full_read_rows = std::move(hook);
  }
  static std::size_t full_reads(Database& db) {
    const MutexLock lock(db.mutex_);
    return db.embeddings_.full_reads();
  }
  static std::size_t waiting_for_full_read(Database& db) {
    const MutexLock lock(db.mutex_);
    return db.embeddings_.waiting();
  }
  // Calls waiting for every full read to end, as the -wal's repair does before it acts.
  static std::size_t waiting_until_no_full_read(Database& db) {
    const MutexLock lock(db.mutex_);
    return db.embeddings_.waiting_until_idle();
  }

  // While it lives, counts per table the statements prepared on the library's connection that
  // insert into it: SQLite asks the authorizer as it compiles a statement, never as it runs one.
  class PreparedInserts {
   public:
    explicit PreparedInserts(Database& db) : db_(db) { set(&PreparedInserts::seen, this); }
    ~PreparedInserts() { set(nullptr, nullptr); }
    PreparedInserts(const PreparedInserts&) = delete;
    PreparedInserts& operator=(const PreparedInserts&) = delete;

    int into(const std::string& table) const {
      const auto found = counts_.find(table);
      return found == counts_.end() ? 0 : found->second;
    }
    void clear() { counts_.clear(); }

   private:
    using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);
    void set(Authorizer authorizer, void* context) {
      (void)db_.locked(
          [&](sqlite3* connection) { sqlite3_set_authorizer(connection, authorizer, context); });
    }
    static int seen(void* self, int action, const char* table, const char*, const char*,
                    const char*) {
      if (action == SQLITE_INSERT && table != nullptr) {
        ++static_cast<PreparedInserts*>(self)->counts_[table];
      }
      return SQLITE_OK;
    }

    Database& db_;
    std::map<std::string, int> counts_;
  };
};

}  // namespace vorn
