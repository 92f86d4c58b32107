#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A pool of detached threads that stands in for the platform's global
// concurrent queue: it starts a thread per item on demand up to a cap,
// queues items beyond it, and never blocks the submitter for longer than a
// short lock. Idle threads wait a little for more work, then exit.
//
// Threads hold the pool's state shared, so the pool may be released while
// they still run; the state goes away with the last of them.
namespace pelmot::runner {

class WorkerPool {
 public:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr double kLingerSeconds = 2.0;
  // An idle thread first watches the queue this long before it sleeps, so
  // that back-to-back connections do not each pay for a thread wake-up.
  static constexpr std::chrono::microseconds kSpin{100};

  explicit WorkerPool(std::size_t maxThreads = kMaxThreads,
                      double lingerSeconds = kLingerSeconds);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `item` on a pool thread, soon. Whatever the item throws is
  // swallowed. Any thread.
  void submit(std::function<void()> item);

  // Threads alive now (running or lingering); for tests.
  std::size_t threads() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;  // guarded by mutex
    std::size_t threads = 0;                  // guarded by mutex
    std::size_t idle = 0;                     // guarded by mutex
    std::atomic<std::size_t> queued{0};       // queue.size(), read unlocked
    std::size_t maxThreads = 1;
    double lingerSeconds = 0;
  };

  static void serve(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace pelmot::runner
