#include "runner/work.h"

#include <cmath>
#include <string_view>

namespace pelmot::runner {

namespace {

// Whole seconds, fraction cut off toward zero, as the messages show them.
long long wholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  if (seconds > 1e15) return 1000000000000000LL;
  if (seconds < -1e15) return -1000000000000000LL;
  return static_cast<long long>(seconds);
}

// A reply that says the command did what it was asked.
bool succeeded(const command::Reply& reply) {
  if (!reply.is_object()) return false;
  const auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  // A year is longer than any limit this system uses and far from overflow.
  constexpr double kLongest = 365.0 * 24 * 3600;
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

namespace {

// The moment `seconds` after `at`, bounded so that huge or non-finite limits
// cannot overflow the clock.
platform::WallTime deadlineOn(platform::WallTime at, double seconds) {
  constexpr double kLongest = 365.0 * 24 * 3600;
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  if (seconds > kLongest) seconds = kLongest;
  return platform::plusSeconds(at, seconds);
}

}  // namespace

Work::Work(platform::Clock& clock) : clock_(clock) {
  clock_.setSleepBound(this, [this]() -> std::optional<platform::WallTime> {
    if (ending_.load()) return platform::WallTime::min();
    const std::int64_t ticks = runningDeadline_.load();
    if (ticks == kNoDeadline) return std::nullopt;
    return platform::WallTime(platform::WallTime::duration(ticks));
  });
}

Work::~Work() { clock_.setSleepBound(this, {}); }

platform::WallTime Work::now() const { return clock_.now(); }

double Work::tenths(double seconds) { return std::round(seconds * 10) / 10; }

command::Reply Work::busyReply(const std::string& name, double age) {
  return {{"ok", false},
          {"busy", true},
          {"busy_s", tenths(age)},
          {"error", "the system-window reader is still on an earlier " + name +
                        " (" + std::to_string(wholeSeconds(age)) +
                        " s): a web page may be holding the app's main "
                        "thread; read again"}};
}

command::Reply Work::gaveUpReply(const std::string& name, double timeout,
                                 command::GiveUpWording wording) {
  return {
      {"ok", false},
      {"busy", true},
      {"gave_up", true},
      {"busy_s", timeout},
      {"error", command::giveUpSentence(wording, name, wholeSeconds(timeout))}};
}

command::Reply Work::noAnswerReply() {
  return {{"ok", false}, {"error", "no answer"}};
}

command::Reply Work::failedReply() {
  return {{"ok", false},
          {"error",
           "the command failed inside the runner; nothing more is "
           "known"}};
}

command::Reply Work::ask(const std::string& name, double timeout,
                         command::GiveUpWording wording, Run run,
                         platform::WallTime* answered) {
  platform::WallTime settled;
  if (answered == nullptr) answered = &settled;
  // The clock is read before the lock so that no other lock is taken in it.
  const platform::WallTime at = now();
  *answered = at;
  std::shared_ptr<Job> job;
  {
    platform::MutexLock hold(lock_);
    if (ending_.load()) {
      hold.unlock();
      return command::stopped();
    }
    if (current_) {
      const std::string holder = current_->name;
      const double age = platform::secondsBetween(current_->started, at);
      hold.unlock();
      return busyReply(holder, age);
    }
    job = std::make_shared<Job>(lock_, name, std::move(run), at, timeout);
    current_ = job;
  }
  handedOver_.notify_one();
  const platform::WallTime deadline = deadlineOn(at, timeout);
  const platform::Clock::Woken woken =
      clock_.waitUntil(deadline, [&job] { return job->seenFinished.load(); });
  *answered = woken.at;
  platform::MutexLock hold(lock_);
  holds(*job);
  if (!woken.done) {
    // A job past its limit stops at its next step, its sleeps cut short:
    // mostly at once, so the host that reads the give-up finds the runner
    // free. A body that does not stop keeps the slot, as ever.
    const auto graceEnd = deadlineAfter(kStopGraceSeconds);
    while (!job->finished) {
      if (hold.waitUntil(finished_, graceEnd) == std::cv_status::timeout) {
        break;
      }
    }
    hold.unlock();
    return gaveUpReply(name, timeout, wording);
  }
  // A body that ended past its limit gives the reply the waiter gave, had
  // it woken at its deadline first.
  if (job->overran) {
    hold.unlock();
    *answered = deadline;
    return gaveUpReply(name, timeout, wording);
  }
  if (!job->result) {
    hold.unlock();
    return noAnswerReply();
  }
  return std::move(*job->result);
}

bool Work::overdue(const Job& job, platform::WallTime at) {
  // As the waiter counts: the limit is reached at its deadline.
  return at >= deadlineOn(job.started, job.limit);
}

bool Work::stopping() const {
  if (ending_.load()) return true;
  // The running job's limit, as overdue() counts it.
  const std::int64_t ticks = runningDeadline_.load();
  return ticks != kNoDeadline &&
         now() >= platform::WallTime(platform::WallTime::duration(ticks));
}

void Work::endServing() {
  {
    platform::MutexLock hold(lock_);
    ending_ = true;
  }
  // The sleep bound has changed, and the serving loop may be waiting.
  clock_.wake();
  handedOver_.notify_all();
}

void Work::abandonWaiting() {
  std::shared_ptr<Job> job;
  {
    platform::MutexLock hold(lock_);
    if (!current_ || current_ == running_) return;
    job = std::move(current_);
    current_.reset();
    finish(*job, command::stopped(), /*overran=*/false);
  }
  finished_.notify_all();
  clock_.wake();
}

void Work::finish(Job& job, std::optional<command::Reply> reply, bool overran) {
  holds(job);
  job.result = std::move(reply);
  job.overran = overran;
  job.finished = true;
  job.seenFinished = true;
}

std::optional<command::Reply> Work::runBody(Job& job) {
  std::optional<command::Reply> reply;
  // The one place a body is called: nothing it throws may end the process.
  try {
    if (job.run) reply = job.run();
  } catch (...) {
    try {
      reply = failedReply();
    } catch (...) {
      // Out of memory even for the reply: the waiter says "no answer".
    }
  }
  return reply;
}

bool Work::serveOne(double timeout) {
  const auto until = deadlineAfter(timeout);
  std::shared_ptr<Job> job;
  {
    platform::MutexLock hold(lock_);
    // When serveOne begins, no job runs: a job in the slot is one not yet
    // taken.
    while (!current_ && !ending_.load()) {
      if (hold.waitUntil(handedOver_, until) == std::cv_status::timeout) {
        break;
      }
    }
    if (!current_) return false;
    job = current_;
    running_ = job;
  }
  runningDeadline_ =
      deadlineOn(job->started, job->limit).time_since_epoch().count();
  clock_.wake();
  std::optional<command::Reply> reply = runBody(*job);
  runningDeadline_ = kNoDeadline;
  const bool overran = overdue(*job, now());
  // A body that ends once serving is ending may have had its last step
  // refused by the device (see Clock::pastSleepBound): it cannot claim a
  // success.
  if (ending_.load() && reply && succeeded(*reply)) {
    try {
      reply = command::stopped();
    } catch (...) {
      reply.reset();
    }
  }
  {
    platform::MutexLock hold(lock_);
    running_.reset();
    current_.reset();
    finish(*job, std::move(reply), overran);
  }
  // Neither is told under lock_: the clock takes its own lock, and the
  // clock's waits never take lock_, so the two never meet.
  finished_.notify_all();
  clock_.wake();
  return true;
}

std::optional<std::pair<std::string, double>> Work::running() {
  const platform::WallTime at = now();
  platform::MutexLock hold(lock_);
  if (!current_) return std::nullopt;
  return std::make_pair(current_->name,
                        platform::secondsBetween(current_->started, at));
}

}  // namespace pelmot::runner
