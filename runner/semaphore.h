#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "platform/locks.h"

namespace pelmot::runner {

// A counting semaphore whose waits end at a deadline of the monotonic clock.
//
// Written here rather than taken from <semaphore>: the std::counting_semaphore
// of the installed standard library (GCC 12) polls in sleeps of up to 64 ms
// once a timed wait has lasted 128 ms, so every handoff between a connection
// worker and the serving thread would be noticed up to 64 ms late. This one
// wakes a waiter as soon as it is released. Same member names, so it can be
// swapped back once the library is fixed.
class Semaphore {
 public:
  explicit Semaphore(std::ptrdiff_t count = 0) : count_(count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count and wakes a waiter. Any thread.
  void release() {
    {
      platform::MutexLock hold(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }

  // Takes one from the count, waiting until `deadline` for it to be above
  // zero. True when one was taken; false when the deadline passed first.
  bool try_acquire_until(std::chrono::steady_clock::time_point deadline) {
    platform::MutexLock hold(mutex_);
    while (count_ <= 0) {
      if (hold.waitUntil(changed_, deadline) == std::cv_status::timeout) {
        if (count_ <= 0) return false;
        break;
      }
    }
    --count_;
    return true;
  }

 private:
  platform::Mutex mutex_;
  std::condition_variable changed_;
  std::ptrdiff_t count_ GUARDED_BY(mutex_);
};

}  // namespace pelmot::runner
