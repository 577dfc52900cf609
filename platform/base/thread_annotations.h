// Lock rules the compiler checks. With clang and -Wthread-safety, a member
// marked GUARDED_BY(mu) can only be touched while mu is held, a function
// marked REQUIRES(mu) only be called with it, and a lock taken must be given
// back on every way out. Other compilers see plain code.
//
// The standard library's mutex carries no annotations, so locks that the
// analysis should follow are a Mutex, held by a MutexLock.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SENTRAVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SENTRAVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SENTRAVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SENTRAVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SENTRAVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SENTRAVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) SENTRAVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SENTRAVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) SENTRAVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SENTRAVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SENTRAVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SENTRAVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) SENTRAVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) SENTRAVO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) SENTRAVO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS SENTRAVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace sentravo {

// A mutual-exclusion lock the analysis knows.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Tells the analysis that the calling code holds the lock (where it cannot
  // see it taken: the lock's holder reached through another object).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

// Holds a Mutex from its making to its end. Unlock and Lock let go of it and
// take it again in between (a condition wait does so itself).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

  // For a condition variable: what it waits with.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable that waits with a MutexLock.
using CondVar = std::condition_variable_any;

}  // namespace sentravo
