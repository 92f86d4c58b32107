#include "runner/acceptor.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace pelmot::runner {

namespace os = platform::os;
using SteadyClock = std::chrono::steady_clock;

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
  SteadyClock::time_point lastByte;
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

void Acceptor::run() {
  const auto silence = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(
          std::clamp(settings_.silenceSeconds, 0.0, 1e6)));
  std::vector<Gathering> open;
  std::vector<os::Watched> watched;
  std::optional<SteadyClock::time_point> pausedUntil;
  bool listenerClosed = false;
  char chunk[4096];

  // Reads what has come; true once the line is complete.
  const auto readFrom = [&](Gathering& each, SteadyClock::time_point now) {
    for (;;) {
      const os::ReceivedNow got = os::receiveNow(each.fd->get(), chunk);
      switch (got.result) {
        case os::Received::kData:
          each.lastByte = now;
          if (each.buffer.add(std::string_view(chunk, got.size))) return true;
          continue;
        case os::Received::kNothing:
          return false;
        case os::Received::kEnded:
          return true;
      }
    }
  };
  const auto finish = [&](std::size_t i) {
    Gathering done = std::move(open[i]);
    if (i + 1 != open.size()) open[i] = std::move(open.back());
    open.pop_back();
    try {
      deliver_(std::move(done.fd), done.buffer.line());
    } catch (...) {
      // The connection closes with its last owner; accepting goes on.
    }
  };
  // Takes up to `most` waiting connections; false once none is left.
  const auto acceptSome = [&](int most, SteadyClock::time_point now) {
    for (int k = 0; k < most; ++k) {
      os::Accepted next = os::acceptOn(listener_.get());
      switch (next.result) {
        case os::Acceptance::kConnected:
          break;
        case os::Acceptance::kInterrupted:
          return false;
        case os::Acceptance::kOutOfResources:
          // Passes once connections close; ending here would leave the
          // runner deaf until the idle limit.
          pausedUntil = now + kResourcePause;
          return false;
        case os::Acceptance::kClosed:
          listenerClosed = true;
          return false;
      }
      // Only the user the runner runs as may drive the device: the socket
      // file is private, and this catches a peer that got in before the
      // mode was set.
      if (!os::peerRunsAs(next.connection.get(), settings_.owner)) continue;
      if (open.size() >= settings_.mostOpen) {
        os::setSendTimeout(next.connection.get(), kRefusalSendSeconds);
        (void)os::sendAll(next.connection.get(), settings_.refusal);
        continue;
      }
      try {
        open.push_back(Gathering{
            std::make_shared<os::Descriptor>(std::move(next.connection)),
            LineBuffer(settings_.lineCap), now});
      } catch (...) {
        continue;
      }
      // The line has mostly come with the connection.
      if (readFrom(open.back(), now)) finish(open.size() - 1);
    }
    return true;
  };

  while (!stopping_.load()) {
    SteadyClock::time_point now = SteadyClock::now();
    if (pausedUntil && now >= *pausedUntil) pausedUntil.reset();
    const bool listening = !listenerClosed && !pausedUntil;
    watched.clear();
    watched.push_back({wakeup_.fd()});
    if (listening) watched.push_back({listener_.get()});
    SteadyClock::time_point until = now + kLongestRound;
    if (pausedUntil) until = std::min(until, *pausedUntil);
    for (const Gathering& each : open) {
      watched.push_back({each.fd->get()});
      until = std::min(until, each.lastByte + silence);
    }
    os::waitForInput(watched,
                     std::chrono::ceil<std::chrono::milliseconds>(until - now));
    if (watched[0].ready) wakeup_.drain();
    if (stopping_.load()) break;
    now = SteadyClock::now();
    const std::size_t first = listening ? 2 : 1;
    // From the back, so that a finished connection can be swapped out.
    for (std::size_t i = open.size(); i-- > 0;) {
      const bool ready = watched[first + i].ready;
      if ((ready && readFrom(open[i], now)) ||
          now - open[i].lastByte >= silence) {
        finish(i);
      }
    }
    if (listening && watched[1].ready) acceptSome(kAcceptsPerRound, now);
  }

  // Accepting ends: whoever is waiting or open is answered with what it
  // sent so far, never with an empty close.
  const SteadyClock::time_point now = SteadyClock::now();
  if (!listenerClosed) acceptSome(kAcceptsAtStop, now);
  for (std::size_t i = open.size(); i-- > 0;) {
    readFrom(open[i], now);
    finish(i);
  }
}

}  // namespace pelmot::runner
