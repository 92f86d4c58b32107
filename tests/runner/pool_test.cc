// The worker pool: threads on demand up to the cap, the rest queued, idle
// threads gone after a while, work handed to the thread parked last, and
// items that throw harmless.
#include "runner/pool.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/sanitizers.h"

namespace pelmot::runner {
namespace {

// The sanitizers slow every thread several times over.
#if defined(PELMOT_ADDRESS_SANITIZER) || defined(PELMOT_THREAD_SANITIZER)
constexpr int kSlower = 4;
#else
constexpr int kSlower = 1;
#endif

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

TEST(WorkerPool, StopRunsWhatWasQueuedJoinsEveryThreadAndTakesNoMore) {
  WorkerPool pool(2, 60);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    pool.submit([&ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++ran;
    });
  }
  pool.stop();
  // Everything submitted before ran, and no thread is left, parked or not.
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.parked(), 0u);
  pool.submit([&ran] { ++ran; });
  pool.stop();
  EXPECT_EQ(ran.load(), 20);
}

TEST(WorkerPool, ThePoolGoesOnlyOnceItsItemsHaveRun) {
  std::atomic<bool> ran{false};
  {
    WorkerPool pool(2, 0.05);
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ran = true;
    });
  }
  // Nothing an item uses has to outlive the pool.
  EXPECT_TRUE(ran.load());
}

// A gate that items wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    opened_.wait(hold, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(WorkerPool, HandsWorkToTheThreadParkedLast) {
  WorkerPool pool(/*maxThreads=*/4, /*lingerSeconds=*/10.0);
  Gate firstGate;
  Gate secondGate;
  std::mutex mutex;
  std::thread::id first;
  std::thread::id second;
  std::vector<std::thread::id> later;
  const auto record = [&](std::thread::id& into) {
    std::lock_guard<std::mutex> hold(mutex);
    into = std::this_thread::get_id();
  };
  pool.submit([&] {
    record(first);
    firstGate.wait();
  });
  pool.submit([&] {
    record(second);
    secondGate.wait();
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return first != std::thread::id() && second != std::thread::id();
  }));
  ASSERT_NE(first, second);
  // The second thread parks after the first.
  firstGate.open();
  ASSERT_TRUE(eventually([&] { return pool.parked() == 1; }));
  secondGate.open();
  ASSERT_TRUE(eventually([&] { return pool.parked() == 2; }));

  // One at a time, items keep going to the thread parked last.
  for (int i = 0; i < 3; ++i) {
    std::atomic<bool> done{false};
    pool.submit([&] {
      std::thread::id id;
      record(id);
      std::lock_guard<std::mutex> hold(mutex);
      later.push_back(id);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return done && pool.parked() == 2; }));
  }
  // While that thread is busy, the next item goes to the other one.
  Gate busyGate;
  pool.submit([&] { busyGate.wait(); });
  std::atomic<bool> done{false};
  pool.submit([&] {
    std::thread::id id;
    record(id);
    std::lock_guard<std::mutex> hold(mutex);
    later.push_back(id);
    done = true;
  });
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  busyGate.open();
  // Both items have returned once both threads are parked again; until then
  // a thread may still be leaving a gate or lock on this test's stack.
  EXPECT_TRUE(eventually([&] { return pool.parked() == 2; }));
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(later,
            (std::vector<std::thread::id>{second, second, second, first}));
  EXPECT_EQ(pool.threads(), 2u) << "parked threads are reused, not added to";
}

// A worker waiting for its next item uses no processor time: from the end
// of each item until the next one comes, its CPU clock stands still, but
// for the few statements of parking and waking.
TEST(WorkerPool, AWaitingWorkerSpendsNoProcessorTime) {
  WorkerPool pool(/*maxThreads=*/1, /*lingerSeconds=*/10.0);
  constexpr int kItems = 21;
  const auto cpuTime = [] {
    timespec at{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return std::chrono::seconds(at.tv_sec) +
           std::chrono::nanoseconds(at.tv_nsec);
  };
  // Each item reads its thread's CPU clock where it begins and ends.
  std::chrono::nanoseconds lastEnd{0};
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < kItems; ++i) {
    std::atomic<bool> done{false};
    std::chrono::nanoseconds begun{0};
    std::chrono::nanoseconds ended{0};
    pool.submit([&] {
      begun = cpuTime();
      ended = cpuTime();
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    if (i > 0) waits.push_back(begun - lastEnd);
    lastEnd = ended;
    // Long enough for any watching before the sleep to be over.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(pool.threads(), 1u);
  // Parking and waking take some microseconds; a spin of 100 us after
  // every item would be seen in most waits. The median, so that a wait
  // slowed by a busy machine does not count.
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[waits.size() / 2], std::chrono::microseconds(50 * kSlower))
      << "the median CPU time of a wait between two items";
}

TEST(WorkerPool, IdleThreadsLeaveAfterTheLingerTimeAndOnlyThen) {
  WorkerPool pool(/*maxThreads=*/4, /*lingerSeconds=*/0.3);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      gate.wait();
      ++ran;
    });
  }
  ASSERT_TRUE(eventually([&] { return pool.threads() == 3; }));
  gate.open();
  ASSERT_TRUE(eventually([&] { return pool.parked() == 3; }));
  EXPECT_EQ(pool.threads(), 3u) << "gone before the linger time";
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  EXPECT_EQ(pool.parked(), 0u);
  // A pool whose threads have all left starts new ones.
  pool.submit([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == 4; }));
}

// Many submitters, from outside and from items, against threads that keep
// parking and, with a very short linger time, leaving: every item runs
// once, never more threads than the cap run items at once, and the pool
// ends empty. Under ThreadSanitizer this is the pool's race test.
TEST(WorkerPool, StressOfSubmittersAndLeavingThreads) {
  constexpr int kSubmitters = 4;
  constexpr int kRounds = 1000;
  constexpr int kBurst = 8;
  constexpr std::size_t kCap = 6;
  WorkerPool pool(kCap, /*lingerSeconds=*/0.001);
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  const auto item = [&](int n) {
    const int now = ++running;
    int most = mostAtOnce.load();
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    ++ran;
    --running;
    if (n % 7 == 0) throw std::runtime_error("boom");
  };
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBurst; ++i) {
          const int n = (s * kRounds + round) * kBurst + i;
          if (i == 0) {
            // An item that submits the next one, as any thread may.
            pool.submit(
                [&pool, &item, n] { pool.submit([&item, n] { item(n); }); });
          } else {
            pool.submit([&item, n] { item(n); });
          }
        }
        // Now and then long enough for threads to sleep or leave.
        if (round % 16 == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (round % 4 == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(150));
        }
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  const int total = kSubmitters * kRounds * kBurst;
  EXPECT_TRUE(eventually([&] { return ran == total; }))
      << ran << " of " << total;
  EXPECT_LE(mostAtOnce.load(), static_cast<int>(kCap));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  EXPECT_EQ(ran, total) << "an item ran twice";
}

}  // namespace
}  // namespace pelmot::runner
