// Definition of Database::locked, shared by the database's own source files only.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "db/database.h"

namespace vorn {

// Takes the lock again where a body let it go and did not take it back. Outside the analysis:
// to it the lock handed to a body is held throughout.
inline void hold_again(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS {
  if (!lock.owns_lock()) lock.lock();
}

template <class Body>
auto Database::locked(Body&& body) -> Result<std::invoke_result_t<Body&, sqlite3*>> {
  return locked_releasable([&](sqlite3* db, MutexLock& /*lock*/)
                               REQUIRES(mutex_) { return body(db); });
}

template <class Body>
auto Database::locked_releasable(Body&& body)
    -> Result<std::invoke_result_t<Body&, sqlite3*, MutexLock&>> {
  using Value = std::invoke_result_t<Body&, sqlite3*, MutexLock&>;
  MutexLock lock(mutex_);
  if (poisoned_) return make_error(std::string(kPoisonedLock));
  // Checked before the call too: a write refused after it had landed would still show in
  // every read of the open file.
  if (!edits_refused_ && !file_still_at_path()) refuse_edits(kLibraryFileGone);
  if (!edits_refused_) (void)find_and_repair_wal_damage(lock, WalLook::kEnds);
  if (poisoned_) return make_error(std::string(kPoisonedLock));  // could not be opened again
  // Nothing runs on a -wal found damaged until it is set aside.
  if (repair_after_settle_) return make_error(std::string(kWalBeingSetAside));
  sqlite3* db = connection_.get();
  // A write is acknowledged only while the file it went to is the library at its path and
  // its -wal kept it; it is then due for a checkpoint. Taken again first where the body let
  // the lock go for a while; a connection opened again meanwhile took no write of the body.
  const auto refusal =
      [&, generation = connection_generation_, changes = sqlite3_total_changes64(db)]()
          REQUIRES(mutex_) -> std::optional<Error> {
    hold_again(lock);
    if (connection_generation_ != generation || sqlite3_total_changes64(db) == changes) {
      return std::nullopt;
    }
    if (!edits_refused_ && !file_still_at_path()) refuse_edits(kLibraryFileGone);
    if (edits_refused_) return make_error(std::string(*edits_refused_));
    if (std::optional<std::string> lost = find_and_repair_wal_damage(lock, WalLook::kEnds)) {
      return make_error(*lost);
    }
    wal_.note_answered_write();
    checkpoints_.note_write(wal_.log_is_long());
    return std::nullopt;
  };
  try {
    if constexpr (std::is_void_v<Value>) {
      body(db, lock);
      if (std::optional<Error> refused = refusal()) return std::move(*refused);
      return {};
    } else {
      auto value = body(db, lock);
      if (std::optional<Error> refused = refusal()) return std::move(*refused);
      return value;
    }
  } catch (const SqliteError& e) {
    // The read-only connection's refusal, or a write that failed part-way (into a lost file).
    if (edits_refused_) return make_error(std::string(*edits_refused_));
    if (std::optional<Error> refused = refusal()) return std::move(*refused);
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
