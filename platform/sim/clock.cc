#include "platform/sim/clock.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace pelmot::platform::sim {

namespace {

// A real-time wait is cut into pieces no longer than this, so that no
// wait's arithmetic overflows however far off its moment lies.
constexpr auto kLongestPiece = std::chrono::seconds(1);

// The next piece of a real-time wait for `left`.
std::chrono::nanoseconds pieceOf(DeviceClock::duration left) {
  return left < kLongestPiece
             ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
             : std::chrono::nanoseconds(kLongestPiece);
}

}  // namespace

SimClock::SimClock(ClockMode mode)
    : mode_(mode),
      startWall_(deviceTimeOf(std::chrono::system_clock::now())),
      startSteady_(std::chrono::steady_clock::now()) {}

WallTime SimClock::reading() const {
  const std::chrono::nanoseconds jumped(jumped_.load());
  switch (mode_) {
    case ClockMode::kReal:
    case ClockMode::kFast:
      // The steady clock carries the real passing of time, so that a wall
      // clock set while serving moves no age, limit or wait of the device.
      return startWall_ +
             std::chrono::duration_cast<DeviceClock::duration>(
                 std::chrono::steady_clock::now() - startSteady_ + jumped);
    case ClockMode::kVirtual:
      break;
  }
  return startWall_ + std::chrono::duration_cast<DeviceClock::duration>(jumped);
}

WallTime SimClock::now() { return reading(); }

void SimClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  seconds = std::min(seconds, kMaxStep);
  MutexLock hold(mutex_);
  const WallTime wanted = plusSeconds(reading(), seconds);
  if (mode_ == ClockMode::kReal) {
    // Real time brings the end nearer; the bounds are asked afresh after
    // every wake, as one that moves wakes the sleep.
    for (;;) {
      const WallTime at = reading();
      const WallTime end = sleepEnd(wanted);
      if (at >= end) return;
      hold.waitFor(changed_, pieceOf(end - at));
    }
  }
  // The jump goes no further than the bound.
  const WallTime end = sleepEnd(wanted);
  const WallTime at = reading();
  if (end <= at) return;
  jumped_ +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(end - at).count();
  hold.unlock();
  changed_.notify_all();
}

std::optional<WallTime> SimClock::boundLocked() const {
  std::optional<WallTime> earliest;
  for (const auto& [owner, bound] : bounds_) {
    (void)owner;
    if (!bound) continue;
    const std::optional<WallTime> moment = bound();
    if (moment && (!earliest || *moment < *earliest)) earliest = moment;
  }
  return earliest;
}

WallTime SimClock::sleepEnd(WallTime wanted) const {
  const std::optional<WallTime> bound = boundLocked();
  return bound ? std::min(wanted, *bound) : wanted;
}

void SimClock::setSleepBound(const void* owner, SleepBound bound) {
  {
    MutexLock hold(mutex_);
    std::erase_if(bounds_,
                  [owner](const auto& each) { return each.first == owner; });
    if (bound) bounds_.emplace_back(owner, std::move(bound));
  }
  changed_.notify_all();
}

bool SimClock::pastSleepBound() {
  MutexLock hold(mutex_);
  const std::optional<WallTime> bound = boundLocked();
  return bound && reading() >= *bound;
}

void SimClock::advance(double seconds) {
  if (mode_ == ClockMode::kReal || !(seconds > 0)) return;
  seconds = std::min(seconds, kMaxStep);
  {
    MutexLock hold(mutex_);
    jumped_ += static_cast<std::int64_t>(std::llround(seconds * 1e9));
  }
  changed_.notify_all();
}

Clock::Woken SimClock::waitUntil(WallTime moment,
                                 const std::function<bool()>& done) {
  MutexLock hold(mutex_);
  for (;;) {
    if (done && done()) return Woken{true, reading()};
    const WallTime at = reading();
    if (at >= moment) return Woken{false, moment};
    if (mode_ == ClockMode::kVirtual) {
      // Only a jump or a wake-up moves anything.
      hold.wait(changed_);
    } else {
      // Real time brings the moment nearer at its own pace.
      hold.waitFor(changed_, pieceOf(moment - at));
    }
  }
}

void SimClock::wake() {
  { MutexLock hold(mutex_); }
  changed_.notify_all();
}

}  // namespace pelmot::platform::sim
