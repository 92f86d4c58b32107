#pragma once

// Locks the compiler checks. Data marked GUARDED_BY(lock) may be touched
// only with that lock held, and a function marked REQUIRES(lock) only called
// with it held: clang's thread-safety analysis proves both at compile time
// (-Wthread-safety, an error in the clang builds). Other compilers see plain
// locks. Locks that guard data are Mutex, held for a scope by MutexLock;
// condition-variable waits go through the MutexLock that holds the mutex.
//
// The analysis reads each function on its own: it does not follow a lock
// into a lambda or through a pointer, so a wait's condition that reads
// guarded data is written as a loop around the wait.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define PELMOT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PELMOT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PELMOT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PELMOT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PELMOT_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) PELMOT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PELMOT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELMOT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) PELMOT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELMOT_THREAD_ANNOTATION(assert_capability(x))

namespace pelmot::platform {

// A std::mutex the analysis knows as a lock.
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

// Holds a Mutex from its construction to its end, or between unlock() and
// lock(). The waits let the mutex go while they sleep and hold it again
// before they return, so to the analysis it stays held across them.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : hold_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { hold_.lock(); }
  void unlock() RELEASE() { hold_.unlock(); }

  void wait(std::condition_variable& changed) { changed.wait(hold_); }
  template <typename Rep, typename Period>
  std::cv_status waitFor(std::condition_variable& changed,
                         std::chrono::duration<Rep, Period> span) {
    return changed.wait_for(hold_, span);
  }
  template <typename Clock, typename Duration>
  std::cv_status waitUntil(std::condition_variable& changed,
                           std::chrono::time_point<Clock, Duration> moment) {
    return changed.wait_until(hold_, moment);
  }

 private:
  std::unique_lock<std::mutex> hold_;
};

}  // namespace pelmot::platform
