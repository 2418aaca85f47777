// Definition of Database::locked, shared by the database's own source files only.
#pragma once

#include <exception>
#include <type_traits>

#include "db/database.h"

namespace vorn {

// Takes the lock again where a body let it go and did not take it back. Outside the analysis:
// to it the lock handed to a body is held throughout.
inline void hold_again(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS {
  if (!lock.owns_lock()) lock.lock();
}

template <class Body>
auto Database::locked(Body&& body) -> Result<std::invoke_result_t<Body&, sqlite3*>> {
  return locked_releasable([&](sqlite3* db, MutexLock& /*lock*/) { return body(db); });
}

template <class Body>
auto Database::locked_releasable(Body&& body)
    -> Result<std::invoke_result_t<Body&, sqlite3*, MutexLock&>> {
  using Value = std::invoke_result_t<Body&, sqlite3*, MutexLock&>;
  MutexLock lock(mutex_);
  if (poisoned_) return make_error(std::string(kPoisonedLock));
  sqlite3* db = connection_.get();
  // Checked before the call too: a write refused after it had landed would still show in
  // every read of the open file.
  if (!file_gone_ && !file_still_at_path()) refuse_edits();
  // A write is acknowledged only while the file it went to is the library at its path. Taken
  // again first where the body let the lock go for a while.
  const auto wrote_to_lost_file = [&, changes = sqlite3_total_changes64(db)]() REQUIRES(mutex_) {
    hold_again(lock);
    if (sqlite3_total_changes64(db) == changes || (!file_gone_ && file_still_at_path())) {
      return false;
    }
    refuse_edits();
    return true;
  };
  try {
    if constexpr (std::is_void_v<Value>) {
      body(db, lock);
      if (wrote_to_lost_file()) return make_error(std::string(kLibraryFileGone));
      return {};
    } else {
      auto value = body(db, lock);
      if (wrote_to_lost_file()) return make_error(std::string(kLibraryFileGone));
      return value;
    }
  } catch (const SqliteError& e) {
    // The read-only connection's refusal, or a write that failed part-way into a lost file.
    if (file_gone_ || wrote_to_lost_file()) return make_error(std::string(kLibraryFileGone));
    return make_error(e.what());
  } catch (const std::exception& e) {
    // Not a statement failure: the method stopped half-way through its own logic, so no
    // later call may trust what it left behind.
    poisoned_ = true;
    return make_error(e.what());
  } catch (...) {
    poisoned_ = true;
    return make_error(std::string(kPoisonedLock));
  }
}

}  // namespace vorn
