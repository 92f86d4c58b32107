#include "runner/acceptor.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace pelmot::runner {

namespace os = platform::os;

namespace {

// Out of descriptors or memory, accepting pauses this long, so that a
// listener that stays readable does not spin the thread.
constexpr auto kResourcePause = std::chrono::milliseconds(100);
// Connections taken in one round, so that reading the open ones is not
// held up by a flood of new ones.
constexpr int kAcceptsPerRound = 64;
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

Acceptor::Acceptor(os::Descriptor listener, Settings settings, Deliver deliver)
    : listener_(std::move(listener)),
      settings_(std::move(settings)),
      deliver_(std::move(deliver)) {}

Acceptor::~Acceptor() { stop(); }

bool Acceptor::start() {
  if (!wakeup_.ok() || !listener_ || !os::setNonBlocking(listener_.get())) {
    return false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

void Acceptor::stop() {
  stopping_ = true;
  wakeup_.notify();
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

// What the acceptor's thread keeps between rounds.
struct Acceptor::Round {
  std::vector<Gathering> open;
  std::vector<os::Watched> watched;
  std::optional<SteadyClock::time_point> pausedUntil;
  bool listenerClosed = false;
  char chunk[4096];
};

bool Acceptor::readFrom(Round& round, Gathering& each,
                        SteadyClock::time_point now) {
  for (;;) {
    const os::ReceivedNow got = os::receiveNow(each.fd->get(), round.chunk);
    switch (got.result) {
      case os::Received::kData:
        each.lastByte = now;
        if (each.buffer.add(std::string_view(round.chunk, got.size))) {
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

void Acceptor::finish(Round& round, std::size_t i, bool cut) {
  Gathering done = std::move(round.open[i]);
  if (i + 1 != round.open.size()) round.open[i] = std::move(round.open.back());
  round.open.pop_back();
  try {
    CommandLine line = done.buffer.line();
    line.cut = cut;
    deliver_(std::move(done.fd), std::move(line));
  } catch (...) {
    // The connection closes with its last owner; accepting goes on.
  }
}

void Acceptor::acceptSome(Round& round, int most, SteadyClock::time_point now) {
  for (int k = 0; k < most; ++k) {
    os::Accepted next = os::acceptOn(listener_.get());
    switch (next.result) {
      case os::Acceptance::kConnected:
        break;
      case os::Acceptance::kInterrupted:
        return;
      case os::Acceptance::kOutOfResources:
        // Passes once connections close; ending here would leave the
        // runner deaf until the idle limit.
        round.pausedUntil = now + kResourcePause;
        return;
      case os::Acceptance::kClosed:
        round.listenerClosed = true;
        return;
    }
    // Only the user the runner runs as may drive the device: the socket
    // file is private, and this catches a peer that got in before the mode
    // was set.
    if (!os::peerRunsAs(next.connection.get(), settings_.owner)) continue;
    if (round.open.size() >= settings_.mostOpen) {
      os::setSendTimeout(next.connection.get(), kRefusalSendSeconds);
      (void)os::sendAll(next.connection.get(), settings_.refusal);
      continue;
    }
    try {
      round.open.push_back(Gathering{
          std::make_shared<os::Descriptor>(std::move(next.connection)),
          LineBuffer(settings_.lineCap), now, now});
    } catch (...) {
      continue;
    }
    // The line has mostly come with the connection.
    if (readFrom(round, round.open.back(), now)) {
      finish(round, round.open.size() - 1);
    }
  }
}

bool Acceptor::waitRound(Round& round, const Limits& limits) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (round.pausedUntil && now >= *round.pausedUntil) round.pausedUntil.reset();
  const bool listening = !round.listenerClosed && !round.pausedUntil;
  round.watched.clear();
  round.watched.push_back({wakeup_.fd()});
  if (listening) round.watched.push_back({listener_.get()});
  SteadyClock::time_point until = now + kLongestRound;
  if (round.pausedUntil) until = std::min(until, *round.pausedUntil);
  for (const Gathering& each : round.open) {
    round.watched.push_back({each.fd->get()});
    until = std::min(until, limits.endOf(each));
  }
  os::waitForInput(round.watched,
                   std::chrono::ceil<std::chrono::milliseconds>(until - now));
  if (round.watched[0].ready) wakeup_.drain();
  return listening;
}

void Acceptor::run() {
  const auto durationOf = [](double seconds) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
  };
  const Limits limits{durationOf(settings_.silenceSeconds),
                      durationOf(settings_.wholeLineSeconds)};
  Round round;
  while (!stopping_.load()) {
    const bool listening = waitRound(round, limits);
    if (stopping_.load()) break;
    const SteadyClock::time_point now = SteadyClock::now();
    const std::size_t first = listening ? 2 : 1;
    // From the back, so that a finished connection can be swapped out.
    for (std::size_t i = round.open.size(); i-- > 0;) {
      const bool ready = round.watched[first + i].ready;
      if ((ready && readFrom(round, round.open[i], now)) ||
          now >= limits.endOf(round.open[i])) {
        finish(round, i);
      }
    }
    if (listening && round.watched[1].ready) {
      acceptSome(round, kAcceptsPerRound, now);
    }
  }

  // Accepting ends: whoever is waiting or open is answered with what it
  // sent so far, never with an empty close.
  const SteadyClock::time_point now = SteadyClock::now();
  if (!round.listenerClosed) acceptSome(round, kAcceptsAtStop, now);
  for (std::size_t i = round.open.size(); i-- > 0;) {
    const bool ended = readFrom(round, round.open[i], now);
    finish(round, i, /*cut=*/!ended);
  }
}

}  // namespace pelmot::runner
