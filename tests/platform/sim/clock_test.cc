// The device's clock in its three modes: what sleeps do to it, and how its
// timed waits end.
#include "platform/sim/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

namespace pelmot::platform::sim {
namespace {

using Steady = std::chrono::steady_clock;

double realSecondsSince(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

// Device time is a type of its own: it neither converts to nor compares
// with the host's clocks, and its clock has no time of its own to give.
template <typename A, typename B>
concept Compare = requires(A a, B b) {
  // Both expressions must compile for the concept to hold, so a pair of types that supports only
  // one of them doesn't satisfy it.
  a < b;
  a - b;
};
template <typename C>
concept Reads = requires {
  C::now();
};
using System = std::chrono::system_clock::time_point;
// The positive case keeps the negated ones below meaningful: a concept that nothing satisfied
// would let them all pass.
static_assert(Compare<WallTime, WallTime>);
static_assert(!Compare<WallTime, System>);
static_assert(!Compare<System, WallTime>);
static_assert(!Compare<WallTime, Steady::time_point>);
// This trait covers implicit conversions only, so named functions such as deviceTimeOf may still
// cross between the two types.
static_assert(!std::is_convertible_v<System, WallTime>);
static_assert(!std::is_convertible_v<WallTime, System>);
static_assert(!Reads<DeviceClock>);

TEST(DeviceTime, MeetsTheSystemClockOnlyByAnExplicitConversion) {
  const System host = std::chrono::system_clock::now();
  const WallTime device = deviceTimeOf(host);
  EXPECT_EQ(systemTimeOf(device), host);
  EXPECT_DOUBLE_EQ(secondsBetween(device, plusSeconds(device, 1.5)), 1.5);
}

TEST(SimClock, FastAndVirtualSleepsPassAtOnceAndMoveTheClockByThem) {
  // The real mode is left out because the 3600 s sleep would truly block there.
  for (const ClockMode mode : {ClockMode::kFast, ClockMode::kVirtual}) {
    SimClock clock(mode);
    const WallTime before = clock.now();
    const auto real = Steady::now();
    clock.sleep(3600);
    clock.sleep(0.25);
    clock.sleep(-1);            // no wait
    clock.sleep(std::nan(""));  // no wait
    EXPECT_LT(realSecondsSince(real), 0.5);
    // 3600 + 0.25 gives 3600.25, with nothing from the negative and NaN sleeps. The tolerance is
    // for the fast clock, which also gains the real time the loop body takes.
    EXPECT_NEAR(secondsBetween(before, clock.now()), 3600.25, 0.2);
  }
}

TEST(SimClock, AStepBeyondTheLongestMovesTheClockByTheLongest) {
  for (const double asked : {1e300, kMaxStep * 2, HUGE_VAL}) {
    SCOPED_TRACE(asked);
    SimClock clock(ClockMode::kVirtual);
    const WallTime before = clock.now();
    clock.advance(asked);
    EXPECT_EQ(secondsBetween(before, clock.now()), kMaxStep);
    clock.sleep(asked);
    // The limit applies to each step, not to the total: a second oversized request adds another
    // full kMaxStep.
    EXPECT_EQ(secondsBetween(before, clock.now()), 2 * kMaxStep);
  }
}

TEST(SimClock, FastRunsWithTheRealClockAndVirtualStandsStill) {
  SimClock fast(ClockMode::kFast);
  SimClock still(ClockMode::kVirtual);
  const WallTime fastBefore = fast.now();
  const WallTime stillBefore = still.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_GE(secondsBetween(fastBefore, fast.now()), 0.06);
  EXPECT_EQ(still.now(), stillBefore);
  still.advance(1.5);
  EXPECT_EQ(secondsBetween(stillBefore, still.now()), 1.5);
}

TEST(SimClock, AWaiterWhoseMomentAJumpPassesWakesAtOnceAtItsMoment) {
  for (const ClockMode mode : {ClockMode::kFast, ClockMode::kVirtual}) {
    SimClock clock(mode);
    // The sleeper's 6 s jump carries the clock from 1 s before... 5 s short of this moment to 1 s
    // beyond it, without ever standing on it.
    const WallTime moment = plusSeconds(clock.now(), 5);
    std::atomic<bool> waiting{false};
    std::thread sleeper([&] {
      while (!waiting) std::this_thread::yield();
      // Gives the main thread time to get into waitUntil, so that the jump happens during the
      // wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      clock.sleep(6);  // a 6 s snapshot, say, against a 5 s limit
    });
    const auto real = Steady::now();
    waiting = true;
    const Clock::Woken woken = clock.waitUntil(moment, [] { return false; });
    sleeper.join();
    EXPECT_FALSE(woken.done);
    // The wait reports the moment asked for, not the later time the jump left on the clock.
    EXPECT_EQ(woken.at, moment);
    EXPECT_LT(realSecondsSince(real), 1.0);
    EXPECT_GE(clock.now(), plusSeconds(moment, 1));
  }
}

TEST(SimClock, AWaiterWakesWhenItsWorkIsDoneFirst) {
  for (const ClockMode mode :
       {ClockMode::kReal, ClockMode::kFast, ClockMode::kVirtual}) {
    SimClock clock(mode);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
      // The flag is set before the wake, so a waiter that checks its predicate on waking finds it
      // true. In the other order it could see false and wait on, and on the virtual clock nothing
      // else here moves time towards the limit.
      clock.wake();
    });
    const auto real = Steady::now();
    const Clock::Woken woken = clock.waitUntil(plusSeconds(clock.now(), 60),
                                               [&] { return finished.load(); });
    worker.join();
    EXPECT_TRUE(woken.done);
    // Far below the 60 s limit, so a wait that ran to its timeout in real time would fail here.
    EXPECT_LT(realSecondsSince(real), 5.0);
  }
}

TEST(SimClock, RealAndFastWaitsEndWithTheRealPassingOfTime) {
  // The virtual mode is left out: no thread here would move its clock to the moment.
  for (const ClockMode mode : {ClockMode::kReal, ClockMode::kFast}) {
    SimClock clock(mode);
    const WallTime moment = plusSeconds(clock.now(), 0.05);
    const auto real = Steady::now();
    const Clock::Woken woken = clock.waitUntil(moment, {});
    EXPECT_FALSE(woken.done);
    EXPECT_EQ(woken.at, moment);
    // The stopwatch starts slightly after the moment was computed, so the measured wait may fall a
    // little short of 0.05 s.
    EXPECT_GE(realSecondsSince(real), 0.045);
    EXPECT_GE(clock.now(), moment);
  }
  // A moment already past ends the wait at once, on any clock.
  SimClock still(ClockMode::kVirtual);
  EXPECT_FALSE(still.waitUntil(still.now(), {}).done);
}

}  // namespace
}  // namespace pelmot::platform::sim
