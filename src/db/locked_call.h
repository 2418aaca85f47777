// Definition of Database::locked, shared by the database's own source files only.
#pragma once

#include <exception>
#include <type_traits>

#include "db/database.h"

namespace vorn {

template <class Body>
auto Database::locked(Body&& body) -> Result<std::invoke_result_t<Body&, sqlite3*>> {
  return locked_releasable(
      [&](sqlite3* db, std::unique_lock<std::mutex>& /*lock*/) { return body(db); });
}

template <class Body>
auto Database::locked_releasable(Body&& body)
    -> Result<std::invoke_result_t<Body&, sqlite3*, std::unique_lock<std::mutex>&>> {
  using Value = std::invoke_result_t<Body&, sqlite3*, std::unique_lock<std::mutex>&>;
  std::unique_lock lock(mutex_);
  if (poisoned_) return make_error(std::string(kPoisonedLock));
  try {
    if constexpr (std::is_void_v<Value>) {
      body(connection_.get(), lock);
      return {};
    } else {
      return body(connection_.get(), lock);
    }
  } catch (const SqliteError& e) {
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
