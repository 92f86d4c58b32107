#include "runner/acceptor.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/os/readiness.h"

namespace pelmot::runner {

namespace os = platform::os;

namespace {

// Out of descriptors or memory, a loop stops watching the listener this
// long, so that a listener that stays readable does not spin the thread.
constexpr auto kResourcePause = std::chrono::milliseconds(100);
// Connections taken in one round while they come one at a time: one, so
// that a runner whose clients wait for each reply asks the listener once
// per connection (the next round's wait finds any other at once).
// While they come faster, up to kMostAcceptsPerRound, so that a round's
// wait is shared by many; few enough that reading the open ones is not
// held up by a flood of new ones. Every kLookEvery-th round takes as many
// as that to see which it is.
constexpr int kMostAcceptsPerRound = 64;
constexpr int kLookEvery = 8;
// Connections taken from the backlog when accepting ends.
constexpr int kAcceptsAtStop = 4096;
// The refusal of a connection beyond the bound is not waited on for long.
constexpr double kRefusalSendSeconds = 0.1;
// The longest wait of one round, so that a lost wake-up costs little.
constexpr auto kLongestRound = std::chrono::seconds(1);

}  // namespace

struct Acceptor::Gathering {
  std::shared_ptr<os::Descriptor> fd;
  LineBuffer buffer;
  SteadyClock::time_point connected;
  SteadyClock::time_point lastByte;
};

// The limits of a line, as durations of the acceptor's clock.
struct Acceptor::Limits {
  SteadyClock::duration silence;
  SteadyClock::duration whole;

  // The moment `each`'s line ends if no more comes.
  SteadyClock::time_point endOf(const Gathering& each) const {
    return std::min(each.lastByte + silence, each.connected + whole);
  }
};

// One loop's own: only its thread touches it once started.
struct Acceptor::Loop {
  os::ReadyWatch watch;
  // The connections whose line has not all come, by descriptor.
  std::unordered_map<int, Gathering> open;
  std::optional<SteadyClock::time_point> pausedUntil;
  bool listening = false;  // the listener is in `watch`
  bool listenerClosed = false;
  // Connections came faster than one at a time when last looked.
  bool crowded = false;
  int roundsSinceLook = 0;
  std::array<int, 64> ready;
  char chunk[4096];
  std::thread thread;
};

Acceptor::Acceptor(os::Descriptor listener, Settings settings, Deliver deliver)
    : listener_(std::move(listener)),
      settings_(std::move(settings)),
      deliver_(std::move(deliver)) {}

Acceptor::~Acceptor() { stop(); }

bool Acceptor::start(const std::function<void()>& ready) {
  if (!wakeup_.ok() || !listener_ || !os::setNonBlocking(listener_.get())) {
    return false;
  }
  const std::size_t wanted = std::clamp<std::size_t>(
      settings_.loops != 0 ? settings_.loops : os::processorsToRunOn(), 1,
      kMostLoops);
  const auto durationOf = [](double seconds) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
  };
  const Limits limits{durationOf(settings_.silenceSeconds),
                      durationOf(settings_.wholeLineSeconds)};
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      auto loop = std::make_unique<Loop>();
      if (!loop->watch.add(wakeup_.fd()) ||
          !loop->watch.add(listener_.get(), /*shared=*/true)) {
        break;
      }
      loop->listening = true;
      Loop& started = *loop;
      loops_.push_back(std::move(loop));
      started.thread = std::thread([this, &started, limits] {
        opened_.wait();
        run(started, limits);
      });
    } catch (...) {
      // Fewer loops serve as well, only slower.
      if (!loops_.empty() && !loops_.back()->thread.joinable()) {
        loops_.pop_back();
      }
      break;
    }
  }
  if (loops_.empty()) return false;
  if (ready) {
    try {
      ready();
    } catch (...) {
      // Telling is a courtesy; accepting goes on.
    }
  }
  opened_.count_down();
  return true;
}

void Acceptor::stop() {
  stopping_ = true;
  wakeup_.notify();
  for (const std::unique_ptr<Loop>& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  listener_.reset();
}

bool Acceptor::reserveOpen() {
  if (open_.fetch_add(1) < settings_.mostOpen) return true;
  open_.fetch_sub(1);
  return false;
}

bool Acceptor::readFrom(Loop& loop, Gathering& each,
                        SteadyClock::time_point now) {
  for (;;) {
    const os::ReceivedNow got = os::receiveNow(each.fd->get(), loop.chunk);
    switch (got.result) {
      case os::Received::kData:
        each.lastByte = now;
        if (each.buffer.add(std::string_view(loop.chunk, got.size))) {
          return true;
        }
        continue;
      case os::Received::kNothing:
        return false;
      case os::Received::kEnded:
        return true;
    }
  }
}

void Acceptor::deliverLine(Gathering& done, bool cut) {
  open_.fetch_sub(1);
  try {
    CommandLine line = done.buffer.line();
    line.cut = cut;
    deliver_(std::move(done.fd), std::move(line));
  } catch (...) {
    // The connection closes with its last owner; accepting goes on.
  }
}

void Acceptor::finish(Loop& loop, int fd, bool cut) {
  const auto it = loop.open.find(fd);
  if (it == loop.open.end()) return;
  loop.watch.remove(fd);
  Gathering done = std::move(it->second);
  loop.open.erase(it);
  deliverLine(done, cut);
}

int Acceptor::acceptSome(Loop& loop, int most, SteadyClock::time_point now) {
  int taken = 0;
  for (; taken < most; ++taken) {
    os::Accepted next = os::acceptOn(listener_.get());
    switch (next.result) {
      case os::Acceptance::kConnected:
        break;
      case os::Acceptance::kInterrupted:
        return taken;
      case os::Acceptance::kOutOfResources:
        // Passes once connections close; ending here would leave the
        // runner deaf until the idle limit.
        loop.pausedUntil = now + kResourcePause;
        loop.watch.remove(listener_.get());
        loop.listening = false;
        return taken;
      case os::Acceptance::kClosed:
        loop.listenerClosed = true;
        loop.watch.remove(listener_.get());
        loop.listening = false;
        return taken;
    }
    // Only the user the runner runs as may drive the device: the socket
    // file is private, and this catches a peer that got in before the mode
    // was set.
    if (!os::peerRunsAs(next.connection.get(), settings_.owner)) continue;
    if (!reserveOpen()) {
      os::setSendTimeout(next.connection.get(), kRefusalSendSeconds);
      (void)os::sendAll(next.connection.get(), settings_.refusal);
      continue;
    }
    std::optional<Gathering> each;
    try {
      each.emplace(Gathering{
          std::make_shared<os::Descriptor>(std::move(next.connection)),
          LineBuffer(settings_.lineCap), now, now});
    } catch (...) {
      open_.fetch_sub(1);
      continue;
    }
    // The line has mostly come with the connection: then it is never
    // watched.
    if (readFrom(loop, *each, now)) {
      deliverLine(*each, /*cut=*/false);
      continue;
    }
    const int fd = each->fd->get();
    try {
      loop.open.emplace(fd, std::move(*each));
    } catch (...) {
      open_.fetch_sub(1);
      continue;
    }
    // One that cannot be watched still ends at its limits.
    (void)loop.watch.add(fd);
  }
  return taken;
}

void Acceptor::acceptInTurn(Loop& loop, SteadyClock::time_point now) {
  const bool looking = loop.crowded || ++loop.roundsSinceLook >= kLookEvery;
  const int taken = acceptSome(loop, looking ? kMostAcceptsPerRound : 1, now);
  if (looking) {
    // More than one waiting: they come faster than one at a time.
    loop.crowded = taken > 1;
    loop.roundsSinceLook = 0;
  }
}

std::size_t Acceptor::waitRound(Loop& loop, const Limits& limits) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (loop.pausedUntil && now >= *loop.pausedUntil) {
    loop.pausedUntil.reset();
    if (!loop.listenerClosed) {
      loop.listening = loop.watch.add(listener_.get(), /*shared=*/true);
      // Not watched, the listener is tried again after another pause.
      if (!loop.listening) loop.pausedUntil = now + kResourcePause;
    }
  }
  SteadyClock::time_point until = now + kLongestRound;
  if (loop.pausedUntil) until = std::min(until, *loop.pausedUntil);
  for (const auto& [fd, each] : loop.open) {
    until = std::min(until, limits.endOf(each));
  }
  return loop.watch.wait(
      loop.ready, std::chrono::ceil<std::chrono::milliseconds>(until - now));
}

void Acceptor::endLate(Loop& loop, const Limits& limits,
                       SteadyClock::time_point now) {
  std::array<int, 64> late;
  std::size_t count = 0;
  for (const auto& [fd, each] : loop.open) {
    if (now < limits.endOf(each)) continue;
    late[count++] = fd;
    if (count == late.size()) break;  // the rest in the next round, at once
  }
  for (std::size_t i = 0; i < count; ++i) finish(loop, late[i]);
}

void Acceptor::run(Loop& loop, const Limits& limits) {
  while (!stopping_.load()) {
    const std::size_t ready = waitRound(loop, limits);
    if (stopping_.load()) break;
    const SteadyClock::time_point now = SteadyClock::now();
    for (std::size_t i = 0; i < ready; ++i) {
      const int fd = loop.ready[i];
      if (fd == wakeup_.fd()) continue;
      if (fd == listener_.get()) {
        if (loop.listening) acceptInTurn(loop, now);
        continue;
      }
      const auto it = loop.open.find(fd);
      if (it != loop.open.end() && readFrom(loop, it->second, now)) {
        finish(loop, fd);
      }
    }
    endLate(loop, limits, now);
  }

  // Accepting ends: whoever is waiting or open is answered with what it
  // sent so far, never with an empty close. The loops share the backlog.
  const SteadyClock::time_point now = SteadyClock::now();
  if (!loop.listenerClosed) acceptSome(loop, kAcceptsAtStop, now);
  while (!loop.open.empty()) {
    const int fd = loop.open.begin()->first;
    const bool ended = readFrom(loop, loop.open.begin()->second, now);
    finish(loop, fd, /*cut=*/!ended);
  }
}

}  // namespace pelmot::runner
