#include "runner/pelmot_system_runner.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/os/memory.h"
#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "runner/acceptor.h"
#include "runner/connection.h"

namespace pelmot::runner {

using platform::os::Descriptor;

namespace {

constexpr char kTooLong[] = "the command line is longer than 1 MiB";
// The sentence names the cap: a cap changed alone would make it wrong.
static_assert(kLineCap == 1024 * 1024, "kTooLong names kLineCap as 1 MiB");
constexpr char kUnknown[] = "unknown command";
// What a connection gets when making its reply failed.
constexpr std::string_view kFailedLine = "{\"ok\":false}\n";

long long wholeMilliseconds(platform::WallTime from, platform::WallTime to) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<long long>(ms);
}

}  // namespace

PelmotSystemRunner::PelmotSystemRunner(platform::Platform& platform,
                                       Settings settings,
                                       std::vector<Command> commands)
    : platform_(platform),
      settings_(std::move(settings)),
      commands_(std::move(commands)),
      owner_(::geteuid()),
      springboard_(platform.application(platform::kSpringboard)),
      work_(platform.clock()),
      last_(platform.now()) {
  platform_.setIssueHook(
      [this](const std::string& description) { record(description); });
}

PelmotSystemRunner::~PelmotSystemRunner() {
  pool_.stop();
  platform_.setIssueHook({});
}

void PelmotSystemRunner::quit() {
  {
    platform::MutexLock hold(lock_);
    quitting_ = true;
  }
  // A job that is running stops at its next step, its sleeps cut short, so
  // that serving ends soon even when the job would run on for long; an idle
  // serving loop wakes at once.
  work_.endServing();
}

void PelmotSystemRunner::record(const std::string& description) {
  try {
    issue_ = description;
  } catch (...) {
    // Without memory for the text the issue is lost, not the test.
  }
}

void PelmotSystemRunner::mark(std::string_view text) {
  marks_.mark(text, platform_.now());
}

bool PelmotSystemRunner::stopping() {
  // A quit has told work_ already; the parent is asked here so that a job
  // does not outlive the host that asked for it.
  return work_.stopping() || parentGone();
}

bool PelmotSystemRunner::parentGone() const {
  const std::int32_t parent = settings_.parent;
  return parent >= 1 && ::kill(parent, 0) != 0 && errno == ESRCH;
}

void PelmotSystemRunner::watchParent() {
  platform::MutexLock hold(lock_);
  while (!watchEnded_) {
    hold.waitFor(watchChanged_, std::chrono::duration<double>(kTurnSeconds));
    if (watchEnded_) return;
    hold.unlock();
    // A job holds the serving loop for as long as it runs, so the loop's
    // own look at the parent would come only after it: a host that has
    // gone ends every device wait at once, as a quit does.
    if (parentGone()) {
      quit();
      return;
    }
    hold.lock();
  }
}

void PelmotSystemRunner::endWatch() {
  {
    platform::MutexLock hold(lock_);
    watchEnded_ = true;
  }
  watchChanged_.notify_all();
}

std::optional<std::string> PelmotSystemRunner::setupFailure() const {
  platform::MutexLock hold(lock_);
  return setupFailure_;
}

void PelmotSystemRunner::testServe() {
  // The test method never fails; what should never be thrown ends it quietly.
  try {
    serve();
  } catch (...) {
  }
}

void PelmotSystemRunner::serve() {
  const std::string& path = settings_.socketPath;
  if (path.empty()) return;
  // The version is echoed in every ping: bytes that are not UTF-8 are mended
  // here, once, so that they cannot spoil a reply.
  const std::string version = platform::decodeUtf8(settings_.version);
  pingReply_.emplace(version, static_cast<std::int32_t>(::getpid()));

  ::signal(SIGPIPE, SIG_IGN);

  platform::Result<Descriptor> listening = platform::os::listenOn(path);
  if (!listening.ok()) {
    platform::MutexLock hold(lock_);
    setupFailure_ = listening.error().message;
    return;
  }
  // What is removed at the end: this file, not one put at the path since.
  const std::optional<platform::os::FileIdentity> made =
      platform::os::identityOf(path);
  const auto removeSocketFile = [&] {
    if (made) platform::os::removeIfSame(path, *made);
  };

  Acceptor::Settings settings;
  settings.silenceSeconds = kSilenceSeconds;
  settings.wholeLineSeconds = kWholeLineSeconds;
  settings.mostOpen = kMostOpen;
  settings.refusal = kCrowdedReply;
  settings.owner = owner_;
  // The acceptor and the pool end before serve() returns, so `this` is
  // never used after.
  Acceptor acceptor(
      std::move(*listening), std::move(settings),
      [this](std::shared_ptr<Descriptor> connection, CommandLine line) {
        deliver(std::move(connection), std::move(line));
      });
  // Told before the first connection is taken, so that a host that has a
  // reply has also been told that the runner listens.
  const auto ready = [this] {
    listened_ = true;
    if (listening_) listening_();
  };
  if (!acceptor.start(ready)) {
    removeSocketFile();
    platform::MutexLock hold(lock_);
    setupFailure_ = "cannot start accepting on " + path;
    return;
  }

  {
    // Ends and joins the watch however serving ends.
    struct Watching {
      PelmotSystemRunner& runner;
      std::thread thread;
      ~Watching() {
        runner.endWatch();
        if (thread.joinable()) thread.join();
      }
    } watching{*this, {}};
    if (settings_.parent >= 1) {
      try {
        watching.thread = std::thread([this] { watchParent(); });
      } catch (...) {
        // Without the thread the loop still looks at the parent each turn.
      }
    }
    serveTurns();
  }

  // New jobs get the stopped reply from here on; the file goes first, so
  // that no new client finds a socket about to close.
  work_.endServing();
  removeSocketFile();
  acceptor.stop();
  work_.abandonWaiting();
  pool_.stop();
}

void PelmotSystemRunner::serveTurns() {
  // Set by a job; cleared by a turn that found none. What a job freed (its
  // snapshots) goes back to the system at once while nothing waits, and
  // once more at the first turn without work, after the connection has
  // thrown away the reply, so that a runner that served a big screen does
  // not go on holding it.
  bool served = false;
  for (;;) {
    if (parentGone()) return;
    try {
      const platform::WallTime now = platform_.now();
      bool quitting = false;
      double idle = 0;
      {
        platform::MutexLock hold(lock_);
        quitting = quitting_;
        idle = platform::secondsBetween(last_, now);
      }
      if (quitting || idle > settings_.idleSeconds) return;
      if (work_.serveOne(kTurnSeconds)) {
        // The idle limit is about a host that forgot the runner: a job's
        // own time, which a fast clock may make jump far, does not count.
        const platform::WallTime ended = platform_.now();
        {
          platform::MutexLock hold(lock_);
          last_ = ended;
        }
        served = true;
        if (!work_.running()) platform::os::giveBackFreedMemory();
      } else if (served) {
        served = false;
        platform::os::giveBackFreedMemory();
      }
    } catch (...) {
      // Serving goes on; the pause keeps a turn that keeps failing from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::optional<command::Reply> PelmotSystemRunner::ping(
    const std::string& version) {
  const bool prepared = pingReply_ && pingReply_->version() == version;
  const auto job = work_.running();
  if (!job && prepared) return std::nullopt;
  command::Reply reply =
      prepared
          ? pingReply_->tree()
          : PingReply(version, static_cast<std::int32_t>(::getpid())).tree();
  if (job) {
    reply["busy"] = job->first;
    reply["busy_s"] = Work::tenths(job->second);
  }
  return reply;
}

command::Reply PelmotSystemRunner::watchedBody(const Body& body,
                                               std::uint64_t sequence,
                                               const std::string& line) {
  if (watch_ == nullptr) return body(*this, line);
  // The end is told also when the body throws, before serveOne catches it.
  struct Ended {
    CommandWatch* watch;
    std::uint64_t sequence;
    ~Ended() {
      try {
        watch->bodyEnded(sequence);
      } catch (...) {
      }
    }
  };
  try {
    watch_->bodyStarts(sequence, line);
  } catch (...) {
  }
  const Ended ended{watch_, sequence};
  return body(*this, line);
}

void PelmotSystemRunner::tellAnswered(const Answered& answered) noexcept {
  if (watch_ == nullptr) return;
  try {
    watch_->answered(answered);
  } catch (...) {
  }
}

std::optional<command::Reply> PelmotSystemRunner::replyTo(
    std::uint64_t sequence, const std::string& line, platform::WallTime start,
    const std::string& version, std::optional<platform::WallTime>& settled,
    bool cut) {
  const std::string word = commandWord(line);
  for (const Command& command : commands_) {
    if (command.word != word) continue;
    switch (command.handler) {
      case Handler::kPing:
        return ping(version);
      case Handler::kQuit:
        quit();
        return command::Reply{{"ok", true}};
      case Handler::kJob:
        break;
    }
    if (!command.body) continue;
    if (command.marks) marks_.start(platform_.now());
    Body body = command.body;
    platform::WallTime answered;
    command::Reply reply = work_.ask(
        command.word, command.limit, command.giveUp,
        [this, body, line, sequence] {
          return watchedBody(body, sequence, line);
        },
        &answered);
    settled = answered;
    if (command.marks) {
      marks_.applyTo(reply, platform::secondsBetween(start, answered),
                     command::MARKS_S);
    }
    return reply;
  }
  // A line the stop cut short may be a command not yet all sent: it is
  // answered as stopped rather than as unknown.
  if (cut) return command::stopped();
  return command::Reply{{"ok", false}, {"error", kUnknown}};
}

bool PelmotSystemRunner::answersAtOnce(const CommandLine& line) const {
  // A watch may take its time over a reply; the acceptor's loops must not.
  if (watch_ != nullptr) return false;
  if (line.tooLong) return true;
  const std::string word = commandWord(line.text);
  for (const Command& command : commands_) {
    if (command.word != word) continue;
    if (command.handler != Handler::kJob) return true;
    if (command.body) return false;
  }
  return true;  // an unknown word
}

void PelmotSystemRunner::deliver(std::shared_ptr<Descriptor> connection,
                                 CommandLine line) {
  if (!answersAtOnce(line)) {
    auto answering = [this, connection, line = std::move(line)] {
      answer(*connection, line);
    };
    pool_.submit(std::move(answering));
    return;
  }
  // No device work: answered on the acceptor's thread, which saves a
  // hand-off and a wake-up per command. A reply that fits the socket's
  // buffer goes at once, without a wait; a bigger one (a long version
  // text) is sent by a worker, which may wait for a slow reader.
  std::string bytes = replyLine(line);
  if (bytes.size() <= kAtOnceBytes) {
    (void)platform::os::sendAll(connection->get(), bytes);
    return;
  }
  auto sending = [connection, bytes = std::move(bytes)] {
    platform::os::setSendTimeout(connection->get(), kSendSeconds);
    (void)platform::os::sendAll(connection->get(), bytes);
  };
  pool_.submit(std::move(sending));
}

std::string PelmotSystemRunner::replyLine(const CommandLine& line) noexcept {
  try {
    const platform::WallTime start = platform_.now();
    const std::uint64_t sequence = ++sequence_;
    {
      platform::MutexLock hold(lock_);
      last_ = start;
    }
    const std::string& version = pingReply_->version();
    std::optional<platform::WallTime> settled;
    std::optional<command::Reply> reply =
        line.tooLong
            ? command::Reply{{"ok", false}, {"error", kTooLong}}
            : replyTo(sequence, line.text, start, version, settled, line.cut);
    const long long ms =
        wholeMilliseconds(start, settled ? *settled : platform_.now());
    std::string bytes;
    if (!reply) {
      bytes = pingReply_->encode(ms);
    } else {
      if (reply->is_object()) (*reply)["ms"] = ms;
      bytes = encodeReply(*reply);
    }
    tellAnswered(Answered{sequence, line.text, line.tooLong, start, ms, bytes});
    return bytes;
  } catch (...) {
    // Nothing may escape a connection; the client still learns it failed.
    return std::string(kFailedLine);
  }
}

void PelmotSystemRunner::answer(const Descriptor& connection,
                                const CommandLine& line) noexcept {
  const int fd = connection.get();
  platform::os::setSendTimeout(fd, kSendSeconds);
  (void)platform::os::sendAll(fd, replyLine(line));
}

}  // namespace pelmot::runner
