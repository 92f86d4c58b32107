#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

// A pool of detached threads that stands in for the platform's global
// concurrent queue: it starts a thread per item on demand up to a cap,
// queues items beyond it, and never blocks the submitter for longer than a
// short lock. Idle threads exit after a while.
//
// An idle thread parks with a slot of its own and sleeps at once, costing
// no processor time while it waits; a submission goes straight into the
// slot of the thread that parked last and wakes that thread alone. Handing
// work to the last one parked favours the thread whose cache is still
// warm, and lets the ones parked longest reach the idle limit, so the pool
// shrinks to the load. (Its items are UI commands, each a hand-off to the
// serving thread and back: a spin before sleeping would save a wake-up
// that is small beside that, and cost a core on a busy machine.)
//
// The pool owns its threads: stop() (and the destructor) runs what is
// queued, ends every thread and joins it, so that nothing an item uses has
// to outlive the pool. A thread that leaves at the idle limit is joined by
// the next submission or by stop().
namespace pelmot::runner {

class WorkerPool {
 public:
  static constexpr std::size_t kMaxThreads = 64;
  static constexpr double kLingerSeconds = 2.0;

  // `maxThreads` is kept within 1 and kMaxThreads.
  explicit WorkerPool(std::size_t maxThreads = kMaxThreads,
                      double lingerSeconds = kLingerSeconds);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `item` on a pool thread, soon: at once on a parked thread, on a new
  // thread while there are fewer than the cap, else after the items queued
  // before it. Whatever the item throws is swallowed. Throws only
  // std::bad_alloc, and then `item` is not run. Any thread.
  void submit(std::function<void()> item);

  // Runs every item submitted before it, ends the threads and joins them;
  // items submitted later are dropped. Idempotent. Not from a pool thread.
  void stop();

  // Threads alive now (running or parked), and those parked; for tests.
  std::size_t threads() const;
  std::size_t parked() const;

 private:
  struct Slot;
  struct State;

  static void serve(const std::shared_ptr<State>& state,
                    std::list<std::thread>::iterator handle);

  std::shared_ptr<State> state_;
};

}  // namespace pelmot::runner
