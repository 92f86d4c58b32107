#include "runner/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "platform/locks.h"

namespace pelmot::runner {

// One parked thread's mailbox, under the pool's one lock (`lock`, the
// State's mutex): the thread waits on `wake` with that lock, and a
// submission fills the slot under it, so no wake-up can come too early or
// be lost.
struct WorkerPool::Slot {
  explicit Slot(platform::Mutex& stateLock) : lock(stateLock) {}

  platform::Mutex& lock;
  std::function<void()> item GUARDED_BY(lock);
  bool filled GUARDED_BY(lock) = false;
  std::condition_variable wake;  // waited on with `lock` held
};

struct WorkerPool::State {
  // The thread of `handle` leaves the pool.
  void leave(std::list<std::thread>::iterator handle) REQUIRES(mutex);
  // Tells the analysis that a slot's lock is this mutex, held: every slot
  // is made with it.
  void holds(const Slot& slot) const REQUIRES(mutex)
      ASSERT_CAPABILITY(slot.lock) {
    (void)slot;
  }
  // Waits, parked, for `slot` to be filled: true when it was; false when
  // the linger time passed or the pool is stopping, and then the thread
  // has left the pool. `hold` holds `mutex`, also on return.
  bool awaitItem(Slot& slot, platform::MutexLock& hold,
                 std::list<std::thread>::iterator handle) REQUIRES(mutex);

  platform::Mutex mutex;
  // Every thread's handle; a thread that leaves at the idle limit moves its
  // own into `leavers`, unless the pool is stopping, which joins them all.
  std::list<std::thread> handles GUARDED_BY(mutex);
  std::vector<std::thread> leavers GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  // Parked threads' slots, the last parked at the back. Its capacity is
  // reserved for every thread, so parking never allocates.
  std::vector<std::shared_ptr<Slot>> parked GUARDED_BY(mutex);
  std::deque<std::function<void()>> queue GUARDED_BY(mutex);
  std::size_t threads GUARDED_BY(mutex) = 0;
  // Set at construction, then only read.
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
  if (state.stopping) return;
  std::vector<std::thread> leavers = std::move(state.leavers);
  state.leavers.clear();
  if (!state.parked.empty()) {
    std::shared_ptr<Slot> slot = std::move(state.parked.back());
    state.parked.pop_back();
    state.holds(*slot);
    slot->item = std::move(item);
    slot->filled = true;
    hold.unlock();
    slot->wake.notify_one();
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
    if (state.stopping) return;
    state.stopping = true;
    parked = state.parked;
  }
  for (const std::shared_ptr<Slot>& slot : parked) slot->wake.notify_one();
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
    slot = std::make_shared<Slot>(state->mutex);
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
      if (!slot || state->stopping) {
        state->leave(handle);
        return;
      }
      state->parked.push_back(slot);
      if (!state->awaitItem(*slot, hold, handle)) return;
      state->holds(*slot);
      item = std::move(slot->item);
      slot->item = nullptr;
      slot->filled = false;
      hold.unlock();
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

bool WorkerPool::State::awaitItem(Slot& slot, platform::MutexLock& hold,
                                  std::list<std::thread>::iterator handle) {
  holds(slot);
  const auto until = std::chrono::steady_clock::now() + linger;
  while (!slot.filled && !stopping) {
    if (hold.waitUntil(slot.wake, until) == std::cv_status::timeout) break;
  }
  if (slot.filled) return true;
  const auto it = std::find_if(parked.begin(), parked.end(),
                               [&slot](const std::shared_ptr<Slot>& each) {
                                 return each.get() == &slot;
                               });
  if (it != parked.end()) parked.erase(it);
  leave(handle);
  return false;
}

void WorkerPool::State::leave(std::list<std::thread>::iterator handle) {
  --threads;
  if (stopping) return;
  leavers.push_back(std::move(*handle));
  handles.erase(handle);
}

}  // namespace pelmot::runner
