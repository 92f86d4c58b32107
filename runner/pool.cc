#include "runner/pool.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace pelmot::runner {

WorkerPool::WorkerPool(std::size_t maxThreads, double lingerSeconds)
    : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
  state_->lingerSeconds = lingerSeconds;
}

void WorkerPool::submit(std::function<void()> item) {
  std::unique_lock<std::mutex> hold(state_->mutex);
  state_->queue.push_back(std::move(item));
  state_->queued.store(state_->queue.size(), std::memory_order_release);
  if (state_->idle >= state_->queue.size() ||
      state_->threads >= state_->maxThreads) {
    hold.unlock();
    state_->ready.notify_one();
    return;
  }
  ++state_->threads;
  hold.unlock();
  try {
    std::thread([state = state_] { serve(state); }).detach();
  } catch (const std::system_error&) {
    // No thread could be made now: the item waits for a running thread or
    // for the next submission to try again.
    std::lock_guard<std::mutex> again(state_->mutex);
    --state_->threads;
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->threads;
}

void WorkerPool::serve(const std::shared_ptr<State>& state) {
  const auto linger = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(state->lingerSeconds));
  std::unique_lock<std::mutex> hold(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      ++state->idle;
      hold.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (state->queued.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      hold.lock();
      const bool woken = state->ready.wait_for(
          hold, linger, [&] { return !state->queue.empty(); });
      --state->idle;
      if (!woken) {
        --state->threads;
        return;
      }
    }
    std::function<void()> item = std::move(state->queue.front());
    state->queue.pop_front();
    state->queued.store(state->queue.size(), std::memory_order_release);
    hold.unlock();
    try {
      if (item) item();
    } catch (...) {
      // A work item must not end the thread, let alone the process.
    }
    item = nullptr;
    hold.lock();
  }
}

}  // namespace pelmot::runner
