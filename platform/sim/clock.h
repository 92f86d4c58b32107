#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "platform/platform.h"

// The simulated device's clock, in one of three modes:
//   real     the real passing of time (from the wall clock's time at start,
//            on the monotonic clock); sleeps and waits take their time;
//   fast     runs with the real clock, but every sleep passes at once, the
//            clock jumping ahead by it; a waiter whose moment a jump passed
//            wakes at once. A host's suite then runs at the speed of its work
//            and every reply is the one the real clock would give;
//   virtual  moves only by sleeps and advance(): the tests' clock.
// Any thread.
namespace pelmot::platform::sim {

enum class ClockMode { kReal, kFast, kVirtual };

// Longest single sleep or jump honoured, in seconds: the jumps are counted
// in nanoseconds in 64 bits.
inline constexpr double kMaxStep = 1e8;

class SimClock final : public Clock {
 public:
  explicit SimClock(ClockMode mode);

  WallTime now() override;
  void sleep(double seconds) override;
  Woken waitUntil(WallTime moment, const std::function<bool()>& done) override;
  void wake() override;
  void setSleepBound(const void* owner, SleepBound bound) override;
  bool pastSleepBound() override;

  // Moves a fast or virtual clock ahead at once, waking the waiters it
  // passes; a real clock is left alone.
  void advance(double seconds);

  ClockMode mode() const { return mode_; }

 private:
  WallTime reading() const;
  // The earliest moment the bounds allow a sleep to last to; mutex_ held.
  std::optional<WallTime> boundLocked() const REQUIRES(mutex_);
  // Where a sleep wanted to end at `wanted` ends as the bounds stand now.
  WallTime sleepEnd(WallTime wanted) const REQUIRES(mutex_);

  const ClockMode mode_;
  const WallTime startWall_;
  const std::chrono::steady_clock::time_point startSteady_;
  std::atomic<std::int64_t> jumped_{0};  // nanoseconds of jumps so far
  Mutex mutex_;                          // held around jumps and waits
  std::condition_variable changed_;      // a jump, or wake()
  std::vector<std::pair<const void*, SleepBound>> bounds_ GUARDED_BY(mutex_);
};

}  // namespace pelmot::platform::sim
