// The single-slot handoff: replies it builds, the real waits, and the slot.
#include "runner/work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/clock.h"
#include "runner/semaphore.h"
#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

using command::Reply;
using platform::WallTime;

// How the protocol's row of `word` words its give-up, as the runner hands
// it to ask().
command::GiveUpWording rowWording(const std::string& word) {
  const command::CommandRow* row = command::protocolRow(word);
  return row != nullptr ? row->giveUp : command::GiveUpWording::kNone;
}

struct GiveUpCase {
  std::string name;
  double timeout;
  std::string error;
};

TEST(WorkReplies, GiveUpMessageIsTheRowsWording) {
  const std::string app =
      "the app did not answer the system-window reader within ";
  const std::string tail =
      " s: a web page may be holding its main thread; read again";
  const std::vector<GiveUpCase> cases = {
      {"tap", 15, "the tap did not finish within 15 s; it may still land"},
      {"tap-sheet", 15,
       "the tap-sheet did not finish within 15 s; it may still land"},
      {"tap-app", 15,
       "the tap-app did not finish within 15 s; it may still land"},
      {"swipe-app", 40,
       "the swipe-app did not finish within 40 s; it may still land"},
      {"read", 5, app + "5" + tail},
      {"read-sheet", 5, app + "5" + tail},
      {"read-app", 5, app + "5" + tail},
      {"type-app", 40, app + "40" + tail},
      {"read", 2.9, app + "2" + tail},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply =
        Work::gaveUpReply(c.name, c.timeout, rowWording(c.name));
    EXPECT_EQ(reply, Reply({{"ok", false},
                            {"busy", true},
                            {"gave_up", true},
                            {"busy_s", c.timeout},
                            {"error", c.error}}));
  }
}

TEST(WorkReplies, BusyAgeIsRoundedToTenthsAndCutInTheMessage) {
  struct Case {
    double age;
    double busy;
    std::string seconds;
  };
  const std::vector<Case> cases = {
      {0.0, 0.0, "0"},   {0.04, 0.0, "0"},   {1.25, 1.3, "1"},
      {9.96, 10.0, "9"}, {12.5, 12.5, "12"}, {-0.25, -0.3, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    const Reply reply = Work::busyReply("read-app", c.age);
    EXPECT_EQ(reply["busy_s"].get<double>(), c.busy);
    EXPECT_EQ(reply["error"],
              "the system-window reader is still on an earlier read-app (" +
                  c.seconds +
                  " s): a web page may be holding the app's main thread; "
                  "read again");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["busy"], true);
  }
}

// A Work with a thread that keeps serving, as the serving loop does.
class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::thread([this] {
      serverId_ = std::this_thread::get_id();
      while (!stop_) work_.serveOne(0.02);
    });
  }
  void TearDown() override {
    stop_ = true;
    server_.join();
  }

  // Waits until a job is in the slot.
  bool waitRunning() {
    for (int i = 0; i < 500; ++i) {
      if (work_.running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Moves only when a body sleeps or a test advances it.
  platform::sim::SimClock clock_{platform::sim::ClockMode::kVirtual};
  Work work_{clock_};
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::thread::id serverId_;
};

TEST_F(WorkTest, BodyRunsOnTheServingThreadAndItsReplyComesBack) {
  std::thread::id ranOn;
  const Reply reply = work_.ask("read", 5, rowWording("read"), [&] {
    ranOn = std::this_thread::get_id();
    return Reply{{"ok", true}, {"n", 7}};
  });
  EXPECT_REPLY(reply, R"({"ok":true,"n":7})");
  EXPECT_EQ(ranOn, serverId_);
  EXPECT_FALSE(work_.running());
}

TEST_F(WorkTest, SecondCommandIsBusyAtOnceAndNeverRuns) {
  std::binary_semaphore release{0};
  std::thread first([&] {
    work_.ask("tap", 15, rowWording("tap"), [&] {
      release.acquire();
      return Reply{{"ok", true}};
    });
  });
  ASSERT_TRUE(waitRunning());
  clock_.advance(1.25);
  bool secondRan = false;
  const auto before = std::chrono::steady_clock::now();
  const Reply busy = work_.ask("read", 5, rowWording("read"), [&] {
    secondRan = true;
    return Reply{{"ok", true}};
  });
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(busy, Work::busyReply("tap", 1.25));
  EXPECT_EQ(busy["busy_s"].get<double>(), 1.3);
  const auto running = work_.running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->first, "tap");
  EXPECT_DOUBLE_EQ(running->second, 1.25);
  release.release();
  first.join();
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(work_.running());
}

TEST_F(WorkTest, WaiterGivesUpAfterTheLimitWhileTheJobRunsOn) {
  std::binary_semaphore release{0};
  std::atomic<bool> finished{false};
  platform::WallTime answered;
  const platform::WallTime asked = clock_.now();
  const Reply reply = work_.ask(
      "read-app", 0.05, rowWording("read-app"),
      [&] {
        // A wait that passes the limit wakes the waiter, which gives up
        // at its deadline while the body runs on.
        clock_.sleep(0.08);
        release.acquire();
        finished = true;
        return Reply{{"ok", true}};
      },
      &answered);
  EXPECT_EQ(reply, Work::gaveUpReply("read-app", 0.05, rowWording("read-app")));
  // As the clock counts, the waiter woke at its deadline, not at the end
  // of the jump that passed it.
  EXPECT_NEAR(platform::secondsBetween(asked, answered), 0.05, 1e-6);
  // The job keeps the slot until its body ends.
  const auto running = work_.running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->first, "read-app");
  EXPECT_EQ(work_.ask("tap", 1, rowWording("tap"),
                      [] {
                        return Reply{{"ok", true}};
                      })["busy"],
            true);
  release.release();
  for (int i = 0; i < 500 && work_.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(work_.running());
  EXPECT_REPLY(work_.ask("tap", 5, rowWording("tap"),
                         [] {
                           return Reply{{"ok", true}};
                         }),
               R"({"ok":true})");
}

TEST_F(WorkTest, AJobPastItsLimitOnTheJobClockIsToStopAndGivesUp) {
  std::vector<bool> seen;
  const Reply reply = work_.ask("swipe-app", 40, rowWording("swipe-app"), [&] {
    seen.push_back(work_.stopping());
    clock_.advance(39.999);  // just short of the limit
    seen.push_back(work_.stopping());
    clock_.advance(0.001);  // at the limit: the waiter gives up now
    seen.push_back(work_.stopping());
    return Reply{{"ok", true}, {"drags", 3}};
  });
  // The waiter may answer before the body has returned.
  for (int i = 0; i < 2000 && work_.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(work_.running());
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
  // Its waiter would have given up had it waited on the job clock; the
  // body's own reply is thrown away.
  EXPECT_EQ(reply, Work::gaveUpReply("swipe-app", 40, rowWording("swipe-app")));
  EXPECT_FALSE(work_.running());
  EXPECT_FALSE(work_.stopping());  // no job runs
  // Within the limit the body's reply comes back as it is.
  EXPECT_REPLY(work_.ask("read", 5, rowWording("read"),
                         [&] {
                           clock_.advance(4.999);
                           return Reply{{"ok", true}};
                         }),
               R"({"ok":true})");
}

TEST_F(WorkTest, EndingServingStopsTheRunningJobAndEveryLaterOne) {
  std::atomic<bool> started{false};
  std::thread ender([&] {
    for (int i = 0; i < 2000 && !started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    work_.endServing();
  });
  // The body would run for ever; it ends at its next step once told.
  const Reply reply = work_.ask("type-app", 40, rowWording("type-app"), [&] {
    started = true;
    while (!work_.stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return command::stopped();
  });
  ender.join();
  EXPECT_EQ(reply, command::stopped());
  EXPECT_TRUE(work_.stopping());
}

TEST_F(WorkTest, AJobsSleepsEndAtItsLimitAndAtOnceOnceServingEnds) {
  // However long the device would wait (a hung app's snapshot), the job's
  // wait ends at its limit, and the slot is free when the give-up comes.
  const WallTime asked = clock_.now();
  WallTime woke;
  const Reply reply = work_.ask("read-app", 5, rowWording("read-app"), [&] {
    clock_.sleep(3000);
    woke = clock_.now();
    return Reply{{"ok", true}};
  });
  EXPECT_EQ(reply, Work::gaveUpReply("read-app", 5, rowWording("read-app")));
  EXPECT_FALSE(work_.running());
  EXPECT_NEAR(platform::secondsBetween(asked, woke), 5, 1e-6);
  // Outside a job a sleep is whole.
  const WallTime before = clock_.now();
  clock_.sleep(3000);
  EXPECT_NEAR(platform::secondsBetween(before, clock_.now()), 3000, 1e-6);
  // Once serving ends, every sleep ends at once, and new jobs are refused.
  work_.endServing();
  const WallTime ending = clock_.now();
  clock_.sleep(3000);
  EXPECT_EQ(clock_.now(), ending);
  bool ran = false;
  EXPECT_EQ(work_.ask("read", 5, rowWording("read"),
                      [&] {
                        ran = true;
                        return Reply{{"ok", true}};
                      }),
            command::stopped());
  EXPECT_FALSE(ran);
}

TEST(WorkAbandon, AJobNobodyTookIsAnsweredStoppedWhenServingEnds) {
  platform::sim::SimClock clock(platform::sim::ClockMode::kVirtual);
  Work work(clock);
  Reply reply;
  bool ran = false;
  std::thread waiter([&] {
    reply = work.ask("tap-app", 15, rowWording("tap-app"), [&] {
      ran = true;
      return Reply{{"ok", true}};
    });
  });
  for (int i = 0; i < 500 && !work.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(work.running());
  work.endServing();
  work.abandonWaiting();
  waiter.join();
  EXPECT_EQ(reply, command::stopped());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(work.running());
}

TEST_F(WorkTest, JobWithoutABodyHasNoAnswer) {
  EXPECT_EQ(work_.ask("read", 5, rowWording("read"), nullptr),
            Work::noAnswerReply());
  EXPECT_REPLY(Work::noAnswerReply(), R"({"ok":false,"error":"no answer"})");
}

TEST_F(WorkTest, ThrowingBodiesGiveAFailureAndServingGoesOn) {
  EXPECT_EQ(work_.ask("read", 5, rowWording("read"),
                      []() -> Reply { throw std::runtime_error("boom"); }),
            Work::failedReply());
  EXPECT_EQ(work_.ask("read", 5, rowWording("read"),
                      []() -> Reply { throw std::bad_alloc(); }),
            Work::failedReply());
  EXPECT_EQ(
      work_.ask("read", 5, rowWording("read"), []() -> Reply { throw 42; }),
      Work::failedReply());
  EXPECT_REPLY(work_.ask("read", 5, rowWording("read"),
                         [] {
                           return Reply{{"ok", true}};
                         }),
               R"({"ok":true})");
}

TEST(WorkServeOne, ReturnsFalseAfterItsWaitWhenNothingCame) {
  platform::sim::SimClock clock(platform::sim::ClockMode::kReal);
  Work work(clock);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(work.serveOne(0.1));
  EXPECT_GE(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(95));
  EXPECT_FALSE(work.running());
}

// Once serving ends, the serving loop's wait for work ends at once; a job
// handed over before still runs, told to stop, and cannot claim success.
TEST(WorkServeOne, OnceServingEndsItWaitsNoMoreAndRunsAJobHandedOverBefore) {
  platform::sim::SimClock clock(platform::sim::ClockMode::kVirtual);
  Work work(clock);
  Reply reply;
  std::atomic<bool> ran{false};
  bool toldToStop = false;
  std::thread waiter([&] {
    reply = work.ask("read", 5, rowWording("read"), [&] {
      ran = true;
      toldToStop = work.stopping();
      return Reply{{"ok", true}};
    });
  });
  for (int i = 0; i < 500 && !work.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(work.running());
  work.endServing();
  EXPECT_TRUE(work.serveOne(10));
  waiter.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(toldToStop);
  EXPECT_EQ(reply, command::stopped());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(work.serveOne(10));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(WorkSemaphore, CountsReleasesAndHonoursTheDeadline) {
  Semaphore semaphore;
  const auto soon = [] {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  };
  EXPECT_FALSE(semaphore.try_acquire_until(soon()));
  semaphore.release();
  semaphore.release();
  EXPECT_TRUE(semaphore.try_acquire_until(soon()));
  EXPECT_TRUE(semaphore.try_acquire_until(soon()));
  EXPECT_FALSE(semaphore.try_acquire_until(soon()));
  // A waiter is woken by a release from another thread.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.release();
  });
  EXPECT_TRUE(semaphore.try_acquire_until(std::chrono::steady_clock::now() +
                                          std::chrono::seconds(10)));
  releaser.join();
}

TEST(WorkDeadline, HugeAndNonFiniteLimitsDoNotOverflow) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GT(deadlineAfter(1e300), now);
  EXPECT_GT(deadlineAfter(std::numeric_limits<double>::infinity()), now);
  EXPECT_LE(deadlineAfter(std::nan("")),
            std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_LE(deadlineAfter(-5),
            std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

}  // namespace
}  // namespace pelmot::runner
