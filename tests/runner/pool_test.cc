// The worker pool: threads on demand up to the cap, the rest queued, idle
// threads gone after a while, and items that throw harmless.
#include "runner/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pelmot::runner {
namespace {

// Waits up to 10 s for `done`.
template <typename Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(WorkerPool, QueuesBeyondTheCapAndRunsEverything) {
  constexpr int kItems = 40;
  WorkerPool pool(/*maxThreads=*/8, /*lingerSeconds=*/0.05);
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < kItems; ++i) {
    pool.submit([&] {
      ++started;
      std::unique_lock<std::mutex> hold(mutex);
      opened.wait(hold, [&] { return open; });
      ++finished;
    });
  }
  // Submitting never waited for an item to run.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(eventually([&] { return started == 8; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started, 8);
  EXPECT_EQ(pool.threads(), 8u);
  {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
  }
  opened.notify_all();
  EXPECT_TRUE(eventually([&] { return finished == kItems; }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

TEST(WorkerPool, ThrowingItemsDoNotStopTheirThread) {
  WorkerPool pool(/*maxThreads=*/1, /*lingerSeconds=*/1.0);
  std::atomic<int> ran{0};
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([] { throw 7; });
  pool.submit([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == 1; }));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, ThreadsOutliveThePoolSafely) {
  std::atomic<bool> ran{false};
  {
    WorkerPool pool(2, 0.05);
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ran = true;
    });
  }
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace pelmot::runner
