// Reaches into Database for tests: its lock wrapper, so a test can end a method abnormally,
// and the embedding matrix it keeps, so a test can hold a full read part-way and see who waits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "db/locked_call.h"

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
};

}  // namespace vorn
