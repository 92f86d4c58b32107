#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/os/unix_socket.h"
#include "runner/connection.h"

// Accepts connections on a listening socket and gathers each one's command
// line, all on one thread of its own, however many connections are open:
// a client that sends nothing holds no worker, so it cannot keep others
// from being answered. A line is complete at the first newline, at the
// peer's half-close or end, after the silence limit without a byte, at the
// whole-line limit after the connect, or once it is too long; the
// connection and its line then go to `deliver`, on the acceptor's thread.
namespace pelmot::runner {

// The most connections gathering their line at once, unless the settings
// say otherwise.
inline constexpr std::size_t kMostOpen = 512;

class Acceptor {
 public:
  using Deliver = std::function<void(std::shared_ptr<platform::os::Descriptor>,
                                     CommandLine)>;

  struct Settings {
    // A line ends after this long without a byte (real time).
    double silenceSeconds = kSilenceSeconds;
    // And this long after the connect, however the bytes come (real time).
    double wholeLineSeconds = kWholeLineSeconds;
    // The most connections gathering a line at once; one more gets
    // `refusal` (a whole reply line) at once and is closed.
    std::size_t mostOpen = kMostOpen;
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

  // Starts the thread. False when it cannot be started (or no wake-up pipe
  // could be made); then nothing runs.
  bool start();

  // Ends accepting: connections already waiting are taken, what every open
  // connection has sent so far is its line (marked `cut` when it had not
  // ended), and each goes to `deliver`;
  // then the thread is joined and the listening socket closed. Returns at
  // once when not started or already stopped. Any thread but the
  // acceptor's.
  void stop();

 private:
  struct Gathering;
  struct Round;
  struct Limits;
  using SteadyClock = std::chrono::steady_clock;

  void run();
  // Waits for something to read, a wake-up or the next silence limit; true
  // when the listener was watched (it is not while accepting pauses).
  bool waitRound(Round& round, const Limits& limits);
  // Takes up to `most` waiting connections.
  void acceptSome(Round& round, int most, SteadyClock::time_point now);
  // Reads what has come on `each`; true once its line is complete.
  bool readFrom(Round& round, Gathering& each, SteadyClock::time_point now);
  // Hands the `i`-th open connection and its line on; `cut` when serving
  // ended before the line did.
  void finish(Round& round, std::size_t i, bool cut = false);

  platform::os::Descriptor listener_;
  const Settings settings_;
  const Deliver deliver_;
  platform::os::Wakeup wakeup_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pelmot::runner
