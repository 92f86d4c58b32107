#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "command/command.h"
#include "command/protocol.h"
#include "platform/locks.h"
#include "platform/platform.h"

// The single-slot handoff of UI work from connection workers to the thread
// that runs the serving loop. At most one job exists at a time; a command
// that finds the slot taken is answered at once with a busy reply instead of
// being queued. A job whose waiter gave up keeps the slot until its body
// returns; the body learns through `stopping()` that it is to stop at its
// next step, and so does every job once serving is ending (`endServing()`).
namespace pelmot::runner {

class Work {
 public:
  // A job body: runs on the serving thread and returns the reply.
  using Run = std::function<command::Reply()>;

  // One handed-over command; shared by the waiting worker and the slot.
  // What its end gives is guarded by the lock of the Work it was handed to
  // (`lock`, that Work's own), as every other field of the handoff is.
  struct Job {
    Job(platform::Mutex& workLock, std::string jobName, Run body,
        platform::WallTime startedAt, double limitSeconds)
        : lock(workLock),
          name(std::move(jobName)),
          run(std::move(body)),
          started(startedAt),
          limit(limitSeconds) {}

    platform::Mutex& lock;
    const std::string name;
    const Run run;
    const platform::WallTime started;
    const double limit;  // seconds, on the job clock
    std::optional<command::Reply> result GUARDED_BY(lock);
    bool overran GUARDED_BY(lock) = false;
    bool finished GUARDED_BY(lock) = false;
    // `finished` again, for the waiter's wait on the job clock: its
    // condition is asked under the clock's own lock and may take no other
    // (see Clock::waitUntil), so the analysis cannot see it. Set after
    // `finished`, under `lock`.
    std::atomic<bool> seenFinished{false};
  };

  // Every age, limit and wait of a job is measured on `clock`, which must
  // outlive the Work. (The serving loop's own turn waits stay real.)
  // While a job runs, every sleep on `clock` ends at the job's limit, and
  // once serving is ending at once, so that no sleep holds a job that is to
  // stop.
  explicit Work(platform::Clock& clock);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // Hands `run` to the serving thread under the job name `name` and waits at
  // most `timeout` seconds of the clock for its reply. Gives the busy reply
  // at once (and never runs `run`) when another job holds the slot; the
  // give-up reply, worded as `giveUp` (the command row's wording), when the
  // deadline passes first (the job stays in the slot until it stops at its
  // next step); "no answer" when the job ended without a reply; the
  // stopped reply once serving is ending, also in place of a success that
  // a body returns after that. Past the deadline it waits a moment of real
  // time (kStopGraceSeconds) for the job to stop at its next step, so that
  // the slot is mostly free when the give-up reply goes. `answered`, when
  // given, receives the clock's time at which the reply was settled: the
  // deadline itself for a give-up. Any thread.
  command::Reply ask(const std::string& name, double timeout,
                     command::GiveUpWording giveUp, Run run,
                     platform::WallTime* answered = nullptr) EXCLUDES(lock_);

  // Waits up to `timeout` seconds for a handed-over job and runs it on the
  // calling thread. True when a job ran. A body that throws gives an "ok"
  // false reply; nothing escapes. Only the serving thread calls this.
  bool serveOne(double timeout) EXCLUDES(lock_);

  // The name and age in seconds of the job in the slot; absent when empty.
  std::optional<std::pair<std::string, double>> running() EXCLUDES(lock_);

  // True while serveOne runs a body that is to stop at its next step: the
  // job has outlived its time limit on the job clock, or serving is ending.
  // Only the serving thread calls this, from inside a body.
  bool stopping() const;

  // From now on every job is to stop at its next step, sleeps end at once
  // and new jobs get the stopped reply. Any thread.
  void endServing() EXCLUDES(lock_);

  // After the serving loop has ended: a job still in the slot that no
  // serveOne took gets the stopped reply, and the slot is freed. Any thread.
  void abandonWaiting() EXCLUDES(lock_);

  // How long a waiter past its deadline waits for the job to stop, in real
  // seconds.
  static constexpr double kStopGraceSeconds = 0.25;

  // The replies Work builds itself; `age` and `timeout` in seconds.
  static command::Reply busyReply(const std::string& name, double age);
  static command::Reply gaveUpReply(const std::string& name, double timeout,
                                    command::GiveUpWording wording);
  static command::Reply noAnswerReply();

  // The reply of a body that threw instead of returning.
  static command::Reply failedReply();

  // `seconds` to the nearest tenth, halves away from zero.
  static double tenths(double seconds);

 private:
  platform::WallTime now() const;

  // Tells the analysis that a job's lock is this Work's, held: every job
  // is made with lock_ as its `lock`.
  void holds(const Job& job) const REQUIRES(lock_) ASSERT_CAPABILITY(job.lock) {
    (void)job;
  }

  // Whether `job` has reached its limit at `at` (its waiter gives up then).
  static bool overdue(const Job& job, platform::WallTime at);

  // Runs the body of `job` on the calling thread; its reply, or absent.
  std::optional<command::Reply> runBody(Job& job) EXCLUDES(lock_);

  // Stores what `job`'s end gave and wakes its waiter.
  void finish(Job& job, std::optional<command::Reply> reply, bool overran)
      REQUIRES(lock_);

  platform::Clock& clock_;
  platform::Mutex lock_;
  // The job in the slot: handed over and not yet finished.
  std::shared_ptr<Job> current_ GUARDED_BY(lock_);
  // The job whose body serveOne is running (then also `current_`).
  std::shared_ptr<Job> running_ GUARDED_BY(lock_);
  // A job has come into the slot, or serving is ending; for serveOne.
  std::condition_variable handedOver_;
  // A job has finished; for waiters past their deadline.
  std::condition_variable finished_;
  // Written under lock_. Also read without it, by the clock's sleep bound,
  // which is asked under the clock's own lock and may take no other, and by
  // stopping() from inside a body, so it is atomic.
  std::atomic<bool> ending_{false};
  // The limit of the job being run, as the clock's ticks since its epoch;
  // kNoDeadline when none runs. Written by the serving thread alone; read by
  // the clock's sleep bound and by stopping() without lock_, as ending_ is.
  static constexpr std::int64_t kNoDeadline = INT64_MIN;
  std::atomic<std::int64_t> runningDeadline_{kNoDeadline};
};

// The monotonic deadline `seconds` from now, bounded so that huge or
// non-finite limits cannot overflow the clock.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

}  // namespace pelmot::runner
