#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/timing.h"
#include "platform/locks.h"
#include "platform/os/unix_socket.h"
#include "platform/platform.h"
#include "runner/acceptor.h"
#include "runner/command_table.h"
#include "runner/command_watch.h"
#include "runner/connection.h"
#include "runner/marks.h"
#include "runner/ping_reply.h"
#include "runner/pool.h"
#include "runner/settings.h"
#include "runner/work.h"

// The agent: one test case whose test method, `testServe`, listens on a
// Unix-domain socket and serves one command per connection until the host
// process has gone, a `quit` arrives, or six hours pass without a command.
// A few threads gather the command lines of every connection and answer
// `ping`, `quit` and unknown words themselves; pool workers hand every UI
// command to the thread that runs `testServe`, one at a time, through
// `work`. The runner
// owns these threads and joins them before testServe returns.
namespace pelmot::runner {

class PelmotSystemRunner
    : public command::CommandContext,
      public std::enable_shared_from_this<PelmotSystemRunner> {
 public:
  // Serving ends after this long without a command line.
  static constexpr double kIdleSeconds = runner::kIdleSeconds;
  // Longest wait for a job in one turn of the serving loop.
  static constexpr double kTurnSeconds = 0.5;
  // A connection's line ends after this long without a byte.
  static constexpr double kSilenceSeconds = runner::kSilenceSeconds;
  // And this long after the connect, however its bytes trickle in.
  static constexpr double kWholeLineSeconds = runner::kWholeLineSeconds;
  // A reply that the peer does not take within this long is abandoned.
  static constexpr double kSendSeconds = 10.0;
  // The most connections gathering their line at once; one more is refused
  // with kCrowdedReply, a busy reply: nothing ran, so clients may send the
  // command again, as after any busy reply.
  static constexpr std::size_t kMostOpen = runner::kMostOpen;
  static constexpr char kCrowdedReply[] =
      "{\"ok\":false,\"busy\":true,\"busy_s\":0.0,\"error\":\"too many "
      "connections are open at once; try again\",\"ms\":0}\n";

  using Handler = runner::Handler;
  using Body = runner::Body;
  using Command = runner::Command;

  // `platform` must outlive the runner. The runner serves on the socket
  // path of `settings`, watches its parent, echoes its version and keeps
  // its idle limit, reading nothing else, and serves the words of
  // `commands` (commandTable(settings) for the full set), tested in order.
  // Its threads end before testServe returns, so it may go as soon as
  // testServe has returned.
  PelmotSystemRunner(platform::Platform& platform, Settings settings,
                     std::vector<Command> commands);
  ~PelmotSystemRunner() override;
  PelmotSystemRunner(const PelmotSystemRunner&) = delete;
  PelmotSystemRunner& operator=(const PelmotSystemRunner&) = delete;

  // The test method: serves until the parent has gone, `quit` arrived (or
  // quit() was called) or the idle limit passed. Then it answers every
  // connection still open, removes the socket file if it is still the one
  // it made, and returns once its threads have ended. Returns at once,
  // quietly, when there is no socket path or the socket cannot be set up
  // (a path that holds anything but a stale socket is left as it is).
  // Every job body runs on the calling thread. Call once.
  void testServe();

  // Called once, on the serving thread, as soon as the socket listens and
  // before any connection is answered (set before testServe, which calls
  // it).
  void setListening(std::function<void()> listening) {
    listening_ = std::move(listening);
  }

  // From now on `watch` sees every command (see command_watch.h); it must
  // outlive serving. Call before testServe; nullptr for none.
  void setWatch(CommandWatch* watch) { watch_ = watch; }

  // Ends serving as a `quit` command does: at once when idle, at the next
  // step of a running job. Also before testServe, which then ends at its
  // first turn. Any thread; not async-signal-safe.
  void quit();

  // Keeps an issue's compact description in `issue`; issues never fail or
  // stop anything. Installed as the platform's issue hook at construction
  // and removed again by the destructor.
  void record(const std::string& description);

  // command::CommandContext, for the bodies (serving thread).
  platform::Platform& platform() override { return platform_; }
  platform::Application& springboard() override { return *springboard_; }
  void mark(std::string_view text) override;
  std::optional<std::string>& issue() override { return issue_; }
  // The job has outlived its limit, a quit has arrived or the parent has
  // gone: the body stops at its next step, and serving can end.
  bool stopping() override;

  // Answers the command `line` that came on `connection`. Never throws.
  void answer(const platform::os::Descriptor& connection,
              const CommandLine& line) noexcept;

  // A reply this long or shorter is sent on the thread that made it
  // without waiting: it fits the buffer of a socket nothing was sent on.
  static constexpr std::size_t kAtOnceBytes = 4096;

  // True once testServe has had its socket listening.
  bool listened() const { return listened_.load(); }
  // After testServe: why the socket could not be set up, if it could not.
  std::optional<std::string> setupFailure() const;

 private:
  void serve();
  // Turns of the serving loop until serving is to end.
  void serveTurns();
  // The parent process named at start has gone (never when none is named).
  bool parentGone() const;
  // Looks at the parent every turn, also while a job runs, and ends serving
  // as a quit does once it has gone; returns when told to by endWatch().
  void watchParent();
  void endWatch();
  // Absent for a plain `ping`, which `answer` writes without a JSON tree.
  // `settled` receives the moment a job's reply was settled on the device
  // clock (a give-up's deadline), from which "ms" is counted.
  std::optional<command::Reply> replyTo(
      std::uint64_t sequence, const std::string& line, platform::WallTime start,
      const std::string& version, std::optional<platform::WallTime>& settled,
      bool cut);
  std::optional<command::Reply> ping(const std::string& version);
  // A job's body, told to the watch around its run.
  command::Reply watchedBody(const Body& body, std::uint64_t sequence,
                             const std::string& line);
  void tellAnswered(const Answered& answered) noexcept;
  // The reply line to `line`, as sent, after the command has been done;
  // "{"ok":false}" and a newline when making it failed.
  std::string replyLine(const CommandLine& line) noexcept;
  // True when `line` needs no device work (ping, quit, an unknown word, a
  // line too long) and no watch is set: the acceptor's thread answers it.
  bool answersAtOnce(const CommandLine& line) const;
  // Where the acceptor hands each connection and its line, on its thread.
  void deliver(std::shared_ptr<platform::os::Descriptor> connection,
               CommandLine line);

  platform::Platform& platform_;
  const Settings settings_;
  const std::vector<Command> commands_;
  // Asked once: the runner's user does not change while it serves.
  const uid_t owner_;
  // Set by serve() before the accept thread starts, then only read.
  std::optional<PingReply> pingReply_;

  // The fields every command shares.
  std::shared_ptr<platform::Application> springboard_;
  std::optional<std::string> issue_;  // serving thread only
  Work work_;
  Marks marks_;  // has a lock of its own
  mutable platform::Mutex lock_;
  bool quitting_ GUARDED_BY(lock_) = false;
  bool watchEnded_ GUARDED_BY(lock_) = false;
  std::condition_variable watchChanged_;  // watchEnded_ set
  platform::WallTime last_ GUARDED_BY(lock_);
  std::atomic<bool> listened_{false};
  std::function<void()> listening_;         // set before testServe
  CommandWatch* watch_ = nullptr;           // set before testServe
  std::atomic<std::uint64_t> sequence_{0};  // command lines taken up
  std::optional<std::string> setupFailure_ GUARDED_BY(lock_);
  // Last, so that it stops (running what it holds) before anything it uses
  // goes.
  WorkerPool pool_;
};

}  // namespace pelmot::runner
