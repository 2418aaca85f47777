// Mutexes and locks that clang's thread-safety analysis follows (utils/thread_annotations.h).
// libstdc++'s std::mutex carries no annotations, so these are thin wrappers around it: a field
// marked GUARDED_BY(mutex_) can then only be reached where the compiler sees mutex_ held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "utils/thread_annotations.h"

namespace vorn {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, and may let it go and take it again in
// between (as std::unique_lock does); a CondVar waits on it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// The lock let go for the life of this object and held again after it, also when it ends by
// an exception. Outside the analysis, which cannot follow a lock let go through a reference to
// its holder.
class Unlocked {
 public:
  explicit Unlocked(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock) { lock_.unlock(); }
  ~Unlocked() NO_THREAD_SAFETY_ANALYSIS { lock_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  MutexLock& lock_;
};

// A condition variable for MutexLock. The mutex is let go during a wait and held again when it
// returns, so to the analysis it stays held. A predicate that reads guarded fields says so
// itself, as a lambda annotated REQUIRES(the mutex): the analysis checks a lambda's body on
// its own, not as part of the function it is written in.
class CondVar {
 public:
  void wait(MutexLock& lock) { changed_.wait(lock.lock_); }
  template <class Predicate>
  void wait(MutexLock& lock, Predicate done) {
    changed_.wait(lock.lock_, std::move(done));
  }
  // Returns at `deadline` at the latest.
  template <class Clock, class Duration>
  void wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    changed_.wait_until(lock.lock_, deadline);
  }
  // Whether `done` held before `limit` passed.
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& limit, Predicate done) {
    return changed_.wait_for(lock.lock_, limit, std::move(done));
  }
  void notify_one() { changed_.notify_one(); }
  void notify_all() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

// A reader-writer mutex: many readers at once, or one writer.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace vorn
