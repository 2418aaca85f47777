// The commits of a background pass's writes (the EXIF backfill, the reject analysis, the AI
// queue, a scan's rows), which pay no sync of their own. Only the database's own sources
// include this.
#pragma once

#include <sqlite3.h>

namespace vorn {

// While it lives, the connection's commits do not sync the -wal (SQLite's synchronous mode
// NORMAL); before and after, every commit does (FULL, the library's mode), so an answered edit
// survives a power loss. A commit without a sync survives a crash of the program, and the next
// sync of the -wal, the next answered edit's or a checkpoint's, makes it and everything before
// it durable too; what a power loss takes before that, its pass finds undone and does again.
// Make it before the method's transaction begins: SQLite changes the mode only between
// transactions.
// REQUIRES: no transaction is open on `db` when it is made and when it goes.
class BackgroundCommits {
 public:
  explicit BackgroundCommits(sqlite3* db) : db_(db) {
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  // The pragma sets a flag of the connection and touches no file, so it has no failure to
  // answer outside a transaction.
  ~BackgroundCommits() { sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
  BackgroundCommits(const BackgroundCommits&) = delete;
  BackgroundCommits& operator=(const BackgroundCommits&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace vorn
