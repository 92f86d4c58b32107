#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/unix_socket.h"
#include "runner/connection.h"

// Accepts connections on a listening socket and gathers each one's command
// line, on a few threads of its own (loops) however many connections are
// open: a client that sends nothing holds no worker, so it cannot keep
// others from being answered. Each loop waits on the listener beside the
// connections it took, and one waiting loop is woken for each connection
// that comes; the line has mostly come with it and is taken at once, and a
// connection whose line has not is watched by its loop until it ends. A
// line is complete at the first newline, at the peer's half-close or end,
// after the silence limit without a byte, at the whole-line limit after the
// connect, or once it is too long; the connection and its line then go to
// `deliver`, on the thread of the loop that took it, so several at once.
namespace pelmot::runner {

// The most connections gathering their line at once, unless the settings
// say otherwise.
inline constexpr std::size_t kMostOpen = 512;
// The most loops: past a few, the listener's own queue is what they wait
// on.
inline constexpr std::size_t kMostLoops = 4;

class Acceptor {
 public:
  using Deliver = std::function<void(std::shared_ptr<platform::os::Descriptor>,
                                     CommandLine)>;

  struct Settings {
    // A line ends after this long without a byte (real time).
    double silenceSeconds = kSilenceSeconds;
    // And this long after the connect, however the bytes come (real time).
    double wholeLineSeconds = kWholeLineSeconds;
    // The most connections gathering a line at once, all loops together;
    // one more gets `refusal` (a whole reply line) at once and is closed.
    std::size_t mostOpen = kMostOpen;
    // Loops, kept within 1 and kMostLoops; 0: one per processor the process
    // may run on, so that a runner kept to one core has one loop, not
    // several taking turns on it.
    std::size_t loops = 0;
    std::string_view refusal;  // must outlive the acceptor
    std::size_t lineCap = kLineCap;
    // Only connections whose peer runs as this user are served; others
    // are closed without a byte.
    uid_t owner = 0;
  };

  // Takes the listening socket. Nothing runs before start().
  Acceptor(platform::os::Descriptor listener, Settings settings,
           Deliver deliver);
  // Stops, as stop() does.
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Starts the loops. False when none can be started (or no wake-up pipe
  // could be made); then nothing runs. `ready`, when given, is called once
  // the loops are in place and before any connection is taken, so that
  // what it says (that the runner listens) comes before any reply.
  bool start(const std::function<void()>& ready = {});

  // Ends accepting: connections already waiting are taken, what every open
  // connection has sent so far is its line (marked `cut` when it had not
  // ended), and each goes to `deliver`; then the loops are joined and the
  // listening socket closed. Returns at once when not started or already
  // stopped. Any thread but the loops'.
  void stop();

 private:
  struct Gathering;
  struct Loop;
  struct Limits;
  using SteadyClock = std::chrono::steady_clock;

  void run(Loop& loop, const Limits& limits);
  // Waits for something to read, a stop or the next limit of a line; the
  // number of descriptors that have something, at the front of
  // `loop.ready`.
  std::size_t waitRound(Loop& loop, const Limits& limits);
  // Takes up to `most` waiting connections; how many it took.
  int acceptSome(Loop& loop, int most, SteadyClock::time_point now);
  // Takes what a round may of the connections waiting.
  void acceptInTurn(Loop& loop, SteadyClock::time_point now);
  // Reads what has come on `each`; true once its line is complete.
  bool readFrom(Loop& loop, Gathering& each, SteadyClock::time_point now);
  // Ends the lines that reached a limit by `now`.
  void endLate(Loop& loop, const Limits& limits, SteadyClock::time_point now);
  // Hands the open connection `fd` and its line on; `cut` when serving
  // ended before the line did.
  void finish(Loop& loop, int fd, bool cut = false);
  void deliverLine(Gathering& done, bool cut);
  // Counts one more open connection; false (counting nothing) at the bound.
  bool reserveOpen();

  platform::os::Descriptor listener_;
  const Settings settings_;
  const Deliver deliver_;
  // Notified once, at the stop, and never drained: every loop sees it.
  platform::os::Wakeup wakeup_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> open_{0};  // connections gathering, all loops
  std::vector<std::unique_ptr<Loop>> loops_;
  // The loops wait here until start() has called `ready`.
  std::latch opened_{1};
};

}  // namespace pelmot::runner
