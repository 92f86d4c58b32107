#include "runner/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/locks.h"

namespace pelmot::runner {

namespace {

enum class Phase {
  kParked,  // in the parked stack, not yet asleep
  kAsleep,  // in the parked stack, waiting on the slot's condition
  kFilled,  // taken off the stack; the slot holds the thread's next item
};

}  // namespace

// One parked thread's mailbox. A condition variable rather than a
// std::binary_semaphore for the sleep: the library's timed semaphore waits
// poll in long sleeps (see runner/semaphore.h), and the phase lets the
// submitter skip the wake-up of a thread that is still awake.
struct WorkerPool::Slot {
  // Written under State::mutex when the phase becomes kFilled; then the
  // slot's thread owns it.
  std::function<void()> item;
  // Moves to kFilled only under State::mutex; read without a lock by the
  // slot's thread on its way to sleep.
  std::atomic<Phase> phase{Phase::kParked};
  // Held from the move to kAsleep until the wait has begun, so that a
  // submitter that saw kAsleep cannot wake the thread too early.
  std::mutex mutex;
  std::condition_variable filled;
};

struct WorkerPool::State {
  // The thread of `handle` leaves the pool.
  void leave(std::list<std::thread>::iterator handle) REQUIRES(mutex);

  platform::Mutex mutex;
  // Every thread's handle; a thread that leaves at the idle limit moves its
  // own into `leavers`, unless the pool is stopping, which joins them all.
  std::list<std::thread> handles GUARDED_BY(mutex);
  std::vector<std::thread> leavers GUARDED_BY(mutex);
  // Set under mutex; read without it by the waits' conditions.
  std::atomic<bool> stopping{false};
  // Parked threads' slots, the last parked at the back. Its capacity is
  // reserved for every thread, so parking never allocates.
  std::vector<std::shared_ptr<Slot>> parked GUARDED_BY(mutex);
  std::deque<std::function<void()>> queue GUARDED_BY(mutex);
  std::size_t threads GUARDED_BY(mutex) = 0;
  std::size_t maxThreads = 1;
  std::chrono::nanoseconds linger{0};
};

WorkerPool::WorkerPool(std::size_t maxThreads, double lingerSeconds)
    : state_(std::make_shared<State>()) {
  state_->maxThreads = std::clamp<std::size_t>(maxThreads, 1, kMaxThreads);
  // Bounded, so that the deadline of a wait cannot overflow.
  const double seconds = lingerSeconds > 0 ? std::min(lingerSeconds, 1e6) : 0;
  state_->linger = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
  state_->parked.reserve(state_->maxThreads);
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> item) {
  State& state = *state_;
  platform::MutexLock hold(state.mutex);
  if (state.stopping.load(std::memory_order_relaxed)) return;
  std::vector<std::thread> leavers = std::move(state.leavers);
  state.leavers.clear();
  if (!state.parked.empty()) {
    std::shared_ptr<Slot> slot = std::move(state.parked.back());
    state.parked.pop_back();
    slot->item = std::move(item);
    const Phase was =
        slot->phase.exchange(Phase::kFilled, std::memory_order_acq_rel);
    hold.unlock();
    if (was == Phase::kAsleep) {
      // Taking the slot's lock waits until the thread is inside its wait.
      { std::lock_guard<std::mutex> ordered(slot->mutex); }
      slot->filled.notify_one();
    }
    for (std::thread& leaver : leavers) leaver.join();
    return;
  }
  // Parked threads exist only while the queue is empty, so this item waits
  // for a thread that finishes or for one started now.
  state.queue.push_back(std::move(item));
  if (state.threads < state.maxThreads) {
    // Made under the lock, so that its handle is in place before the thread
    // can look for it.
    const auto handle = state.handles.emplace(state.handles.end());
    try {
      *handle =
          std::thread([shared = state_, handle] { serve(shared, handle); });
      ++state.threads;
    } catch (...) {
      // No thread could be made now: the item waits for a running thread or
      // for the next submission to try again.
      state.handles.erase(handle);
    }
  }
  hold.unlock();
  for (std::thread& leaver : leavers) leaver.join();
}

void WorkerPool::stop() {
  State& state = *state_;
  std::vector<std::shared_ptr<Slot>> parked;
  {
    platform::MutexLock hold(state.mutex);
    if (state.stopping.load(std::memory_order_relaxed)) return;
    state.stopping.store(true);
    parked = state.parked;
  }
  for (const std::shared_ptr<Slot>& slot : parked) {
    { std::lock_guard<std::mutex> ordered(slot->mutex); }
    slot->filled.notify_one();
  }
  // Once stopping, no thread moves its handle, and none is made.
  std::list<std::thread> handles;
  std::vector<std::thread> leavers;
  {
    platform::MutexLock hold(state.mutex);
    handles = std::move(state.handles);
    leavers = std::move(state.leavers);
  }
  const auto join = [](std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      // Never meant to happen; joining itself would throw.
      thread.detach();
    } else {
      thread.join();
    }
  };
  for (std::thread& thread : handles) join(thread);
  for (std::thread& thread : leavers) join(thread);
  // Items no thread could be made for run here, so none is lost.
  std::deque<std::function<void()>> left;
  {
    platform::MutexLock hold(state.mutex);
    left = std::move(state.queue);
  }
  for (std::function<void()>& item : left) {
    try {
      if (item) item();
    } catch (...) {
    }
  }
}

std::size_t WorkerPool::threads() const {
  platform::MutexLock hold(state_->mutex);
  return state_->threads;
}

std::size_t WorkerPool::parked() const {
  platform::MutexLock hold(state_->mutex);
  return state_->parked.size();
}

void WorkerPool::serve(const std::shared_ptr<State>& state,
                       std::list<std::thread>::iterator handle) {
  std::shared_ptr<Slot> slot;
  try {
    slot = std::make_shared<Slot>();
  } catch (...) {
    // Without a slot the thread can still drain the queue, but not park.
  }
  platform::MutexLock hold(state->mutex);
  for (;;) {
    std::function<void()> item;
    if (!state->queue.empty()) {
      item = std::move(state->queue.front());
      state->queue.pop_front();
      hold.unlock();
    } else {
      if (!slot || state->stopping.load(std::memory_order_relaxed)) {
        state->leave(handle);
        return;
      }
      slot->phase.store(Phase::kParked, std::memory_order_relaxed);
      state->parked.push_back(slot);
      hold.unlock();
      if (!awaitItem(*state, *slot, handle)) return;
      item = std::move(slot->item);
    }
    try {
      if (item) item();
    } catch (...) {
      // A work item must not end the thread, let alone the process.
    }
    // Whatever the item holds (a connection) goes now, not when the thread
    // is next given work.
    item = nullptr;
    hold.lock();
  }
}

// Waits for the slot to be filled: true when it was; false when the linger
// time passed first, and then the thread has left the pool.
bool WorkerPool::awaitItem(State& state, Slot& slot,
                           std::list<std::thread>::iterator handle) {
  const auto filled = [&slot] {
    return slot.phase.load(std::memory_order_acquire) == Phase::kFilled;
  };
  const auto filledOrStopping = [&] {
    return filled() || state.stopping.load(std::memory_order_acquire);
  };
  const auto parkedAt = std::chrono::steady_clock::now();
  if (filled()) return true;
  {
    std::unique_lock<std::mutex> hold(slot.mutex);
    Phase expected = Phase::kParked;
    if (slot.phase.compare_exchange_strong(expected, Phase::kAsleep,
                                           std::memory_order_acq_rel)) {
      slot.filled.wait_until(hold, parkedAt + state.linger, filledOrStopping);
    }
  }
  if (filled()) return true;
  platform::MutexLock hold(state.mutex);
  // A submission may have taken the slot since the wait timed out.
  if (filled()) return true;
  const auto it = std::find_if(state.parked.begin(), state.parked.end(),
                               [&slot](const std::shared_ptr<Slot>& each) {
                                 return each.get() == &slot;
                               });
  if (it != state.parked.end()) state.parked.erase(it);
  state.leave(handle);
  return false;
}

void WorkerPool::State::leave(std::list<std::thread>::iterator handle) {
  --threads;
  if (stopping.load(std::memory_order_relaxed)) return;
  leavers.push_back(std::move(*handle));
  handles.erase(handle);
}

}  // namespace pelmot::runner
