#include "runner/pelmot_system_runner.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "runner/connection.h"

namespace pelmot::runner {

using platform::os::Descriptor;

namespace {

constexpr char kTooLong[] = "the command line is longer than 1 MiB";
constexpr char kUnknown[] = "unknown command";

long long wholeMilliseconds(platform::WallTime from, platform::WallTime to) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<long long>(ms);
}

}  // namespace

// The listening socket, shared by testServe and the accept thread: whichever
// lets go last closes it, so neither ever uses a number that was reused.
struct PelmotSystemRunner::Listener {
  explicit Listener(Descriptor descriptor) : fd(std::move(descriptor)) {}
  const Descriptor fd;
};

std::int32_t PelmotSystemRunner::parentFrom(
    const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::optional<std::int32_t> pid = platform::parseInt32(*text);
  return pid && *pid >= 1 ? *pid : 0;
}

PelmotSystemRunner::PelmotSystemRunner(platform::Platform& platform,
                                       platform::Environment environment,
                                       std::vector<Command> commands)
    : platform_(platform),
      environment_(std::move(environment)),
      commands_(std::move(commands)),
      pool_(std::make_shared<WorkerPool>()),
      owner_(::geteuid()),
      springboard_(platform.application(platform::kSpringboard)),
      work_(platform.clock()),
      last_(platform.now()) {
  platform_.setIssueHook(
      [this](const std::string& description) { record(description); });
}

PelmotSystemRunner::~PelmotSystemRunner() { platform_.setIssueHook({}); }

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
  return parent_ >= 1 && ::kill(parent_, 0) != 0 && errno == ESRCH;
}

std::optional<std::string> PelmotSystemRunner::setupFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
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
  auto variable = [this](const char* name) -> std::optional<std::string> {
    if (!environment_) return std::nullopt;
    return environment_(name);
  };
  const std::optional<std::string> path = variable("PELMOT_RUNNER_SOCKET");
  if (!path || path->empty()) return;
  parent_ = parentFrom(variable("PELMOT_RUNNER_PARENT"));
  // The version is echoed in every ping: bytes that are not UTF-8 are mended
  // here, once, so that they cannot spoil a reply.
  const std::string version = platform::decodeUtf8(
      variable("PELMOT_RUNNER_VERSION").value_or(std::string()));
  pingReply_.emplace(version, static_cast<std::int32_t>(::getpid()));

  ::signal(SIGPIPE, SIG_IGN);

  platform::Result<Descriptor> listening = platform::os::listenOn(*path);
  if (!listening.ok()) {
    std::lock_guard<std::mutex> hold(lock_);
    setupFailure_ = listening.error().message;
    return;
  }
  const int fd = listening->get();
  auto listener = std::make_shared<Listener>(std::move(*listening));

  try {
    std::thread(acceptLoop, weak_from_this(), listener, pingReply_->version())
        .detach();
  } catch (...) {
    ::unlink(path->c_str());
    std::lock_guard<std::mutex> hold(lock_);
    setupFailure_ = "cannot start accepting on " + *path;
    return;
  }
  listened_ = true;

  for (;;) {
    if (parentGone()) break;
    try {
      const platform::WallTime now = platform_.now();
      bool quitting = false;
      double idle = 0;
      {
        std::lock_guard<std::mutex> hold(lock_);
        quitting = quitting_;
        idle = platform::secondsBetween(last_, now);
      }
      if (quitting || idle > kIdleSeconds) break;
      work_.serveOne(kTurnSeconds);
    } catch (...) {
      // Serving goes on; the pause keeps a turn that keeps failing from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Wakes the accept thread so that it lets the socket go.
  platform::os::stopAccepting(fd);
  listener.reset();
  ::unlink(path->c_str());
}

void PelmotSystemRunner::accepting(int listener, const std::string& version) {
  // Called directly, the caller keeps ownership of `listener`.
  Descriptor copy = platform::os::duplicate(listener);
  if (!copy) return;
  acceptLoop(weak_from_this(), std::make_shared<Listener>(std::move(copy)),
             version);
}

void PelmotSystemRunner::acceptLoop(std::weak_ptr<PelmotSystemRunner> runner,
                                    std::shared_ptr<Listener> listener,
                                    std::string version) {
  if (runner.expired()) return;
  for (;;) {
    platform::os::Accepted next = platform::os::acceptOn(listener->fd.get());
    switch (next.result) {
      case platform::os::Acceptance::kConnected:
        break;
      case platform::os::Acceptance::kInterrupted:
        continue;
      case platform::os::Acceptance::kOutOfResources:
        // Running out of descriptors or memory passes once connections
        // close; ending here would leave the runner deaf until the idle
        // limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (runner.expired()) return;
        continue;
      case platform::os::Acceptance::kClosed:
        return;
    }
    std::shared_ptr<Descriptor> connection;
    try {
      connection = std::make_shared<Descriptor>(std::move(next.connection));
    } catch (...) {
      // The connection is closed as `next` goes; accepting goes on.
      continue;
    }
    std::shared_ptr<WorkerPool> pool;
    if (auto self = runner.lock()) pool = self->pool_;
    if (!pool) return;
    try {
      pool->submit([runner, connection, version] {
        if (auto self = runner.lock()) {
          self->answer(connection->release(), version);
        }
      });
    } catch (...) {
      // The connection is closed with its last owner; accepting goes on.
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

std::optional<command::Reply> PelmotSystemRunner::replyTo(
    const std::string& line, platform::WallTime start,
    const std::string& version, std::optional<platform::WallTime>& settled) {
  const std::string word = commandWord(line);
  for (const Command& command : commands_) {
    if (command.word != word) continue;
    switch (command.handler) {
      case Handler::kPing:
        return ping(version);
      case Handler::kQuit: {
        {
          std::lock_guard<std::mutex> hold(lock_);
          quitting_ = true;
        }
        // A job that is running stops at its next step, so that serving
        // ends soon even when the job would run on for long.
        work_.endServing();
        return command::Reply{{"ok", true}};
      }
      case Handler::kJob:
        break;
    }
    if (!command.body) continue;
    if (command.marks) marks_.start(platform_.now());
    Body body = command.body;
    platform::WallTime answered;
    command::Reply reply = work_.ask(
        command.word, command.limit,
        [this, body, line] { return body(*this, line); }, &answered);
    settled = answered;
    if (command.marks) {
      marks_.applyTo(reply, platform::secondsBetween(start, answered), MARKS_S);
    }
    return reply;
  }
  return command::Reply{{"ok", false}, {"error", kUnknown}};
}

void PelmotSystemRunner::answer(int connection,
                                const std::string& version) noexcept {
  Descriptor fd(connection);
  // Only the user the runner runs as may drive the device: the socket file
  // is private, and this catches a peer that got in before the mode was set.
  if (!platform::os::peerRunsAs(fd.get(), owner_)) return;
  bool sending = false;
  try {
    platform::os::setSendTimeout(fd.get(), kSendSeconds);
    const CommandLine line = readLine(fd.get(), kSilenceSeconds);
    const platform::WallTime start = platform_.now();
    {
      std::lock_guard<std::mutex> hold(lock_);
      last_ = start;
    }
    std::optional<platform::WallTime> settled;
    std::optional<command::Reply> reply =
        line.tooLong ? command::Reply{{"ok", false}, {"error", kTooLong}}
                     : replyTo(line.text, start, version, settled);
    const long long ms =
        wholeMilliseconds(start, settled ? *settled : platform_.now());
    std::string bytes;
    if (!reply) {
      bytes = pingReply_->encode(ms);
    } else {
      if (reply->is_object()) (*reply)["ms"] = ms;
      bytes = encodeReply(*reply);
    }
    sending = true;
    platform::os::sendAll(fd.get(), bytes);
  } catch (...) {
    // Nothing may escape a connection; the client still learns it failed.
    if (!sending) platform::os::sendAll(fd.get(), "{\"ok\":false}\n");
  }
}

}  // namespace pelmot::runner
