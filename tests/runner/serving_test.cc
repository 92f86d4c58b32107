// The runner serving a real socket in-process, on its own thread, over a
// simulated device on a virtual clock (the jobs' limits and waits run on it;
// a connection's silence limit and the serving loop's turns on real time).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/unix_socket.h"
#include "platform/sim/device.h"
#include "runner/connection.h"
#include "runner/pelmot_system_runner.h"
#include "runner/pool.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scenes.h"
#include "tests/support/serving_harness.h"
#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

namespace fs = std::filesystem;
using command::Reply;
using platform::sim::ClockMode;
using platform::sim::SimDevice;
using Clock = std::chrono::steady_clock;
using platform::os::Descriptor;
namespace os = platform::os;

// Connects to `path`; -1 on failure.
int connectedTo(const std::string& path, std::string* why = nullptr) {
  platform::Result<Descriptor> fd = os::connectTo(path);
  if (fd.ok()) return fd->release();
  if (why) *why = fd.error().message;
  return -1;
}

// Replaces each of the held connections that the runner has refused. With
// several loops accepting, one may take a later connection's place just
// before another counts an earlier one, which is then refused as busy: at
// the bound, who gets the last place is not the order of the connects.
void replaceRefused(std::vector<int>& held, const std::string& path) {
  std::vector<pollfd> ready;
  for (int fd : held) ready.push_back({fd, POLLIN, 0});
  if (::poll(ready.data(), ready.size(), 0) <= 0) return;
  for (std::size_t i = 0; i < ready.size(); ++i) {
    if (ready[i].revents == 0) continue;
    ::close(held[i]);
    held[i] = connectedTo(path);
  }
}

// Reads until the runner closes (or 20 s pass without a byte).
std::string readAll(int fd) {
  os::setReceiveTimeout(fd, 20);
  std::string in;
  char buffer[4096];
  while (const std::size_t got = os::receiveSome(fd, buffer)) {
    in.append(buffer, got);
  }
  return in;
}

// Sends `bytes` (then half-closes, if asked) and gives all the runner sent
// within 20 s.
std::string roundTrip(const std::string& path, const std::string& bytes,
                      bool halfClose = true) {
  platform::Result<std::string> got =
      testing::roundTrip(path, bytes, halfClose);
  return got.ok() ? *got : "<no connection: " + got.error().message + ">";
}

// A gate a test body waits at until the test opens it.
struct Gate {
  std::binary_semaphore open{0};
  std::atomic<bool> reached{false};
};

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "no temporary directory";
    socket_ = dir_ + "/r.sock";
    auto device =
        SimDevice::fromJson(R"({"apps":[]})", ".", "t", ClockMode::kVirtual);
    ASSERT_OK(device);
    device_ = std::move(device.value());
    settings_.socketPath = socket_;
    settings_.version = "1.2.3";
    settings_.parent = ::getpid();
  }

  void TearDown() override {
    if (harness_) {
      // A body held at the gate ends once it opens.
      harness_->runner().quit();
      gate_.open.release();
      harness_.reset();
    }
    device_.reset();
  }

  // The test rows after the full table.
  static std::vector<Command> testRows(const Settings& settings, Gate* gate) {
    using Handler = PelmotSystemRunner::Handler;
    std::vector<Command> commands = commandTable(settings);
    commands.push_back({"slow", Handler::kJob, 15,
                        [gate](command::CommandContext&, const std::string&) {
                          gate->reached = true;
                          gate->open.acquire();
                          return Reply{{"ok", true}, {"slow", true}};
                        }});
    // Runs until its context says to stop, as a long job's steps would.
    commands.push_back(
        {"long", Handler::kJob, 40,
         [gate](command::CommandContext& context, const std::string&) {
           gate->reached = true;
           while (!context.stopping()) {
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
           }
           return command::stopped();
         }});
    commands.push_back({"echo", Handler::kJob, 5,
                        [](command::CommandContext&, const std::string& l) {
                          return Reply{{"ok", true}, {"line", l}};
                        }});
    commands.push_back({"inf", Handler::kJob, 5,
                        [](command::CommandContext&, const std::string&) {
                          return Reply{
                              {"ok", true},
                              {"x", std::numeric_limits<double>::infinity()}};
                        }});
    commands.push_back({"ms", Handler::kJob, 5,
                        [](command::CommandContext&, const std::string&) {
                          return Reply{{"ok", true}, {"ms", 987654}};
                        }});
    commands.push_back(
        {"throw", Handler::kJob, 5,
         [](command::CommandContext&, const std::string&) -> Reply {
           throw std::runtime_error("boom");
         }});
    // Taps an alert button that is not there: the device records an issue.
    commands.push_back(
        {"issue", Handler::kJob, 5,
         [](command::CommandContext& context, const std::string&) {
           context.issue().reset();
           context.springboard().alerts()->elementBoundByIndex(0)->tap();
           return Reply{{"ok", true},
                        {"issue", context.issue().value_or("<none>")}};
         }});
    // A row with marks on, as type-app's: marks, then sleeps the given
    // number of (virtual) seconds and succeeds, or fails when told to.
    commands.push_back(
        {"marked", Handler::kJob, 40,
         [](command::CommandContext& context, const std::string& line) {
           context.mark("begin");
           if (line.find("fail") != std::string::npos) {
             return Reply{{"ok", false}, {"error", "failed"}};
           }
           context.platform().sleepForTimeInterval(
               line.find("slow") != std::string::npos ? 12 : 3);
           context.mark("end");
           return Reply{{"ok", true}};
         },
         true});
    return commands;
  }

  // Makes the runner with the test rows, without serving.
  void make() {
    harness_.reset();
    testing::ServingOptions options;
    options.settings = settings_;
    options.commands = [gate = &gate_](const Settings& settings) {
      return testRows(settings, gate);
    };
    options.directory = dir_;
    options.serve = false;
    harness_ = std::make_unique<testing::ServingHarness>(*device_, options);
  }

  // Makes the runner and serves on a thread; waits until it answers.
  void start() {
    make();
    ASSERT_TRUE(harness_->serve())
        << "the runner does not listen on " << socket_;
  }

  PelmotSystemRunner& runner() { return harness_->runner(); }

  // Waits up to `limit` for serving to end; true when it did. When it did
  // not, a body held at the gate is let go, so that the end can come.
  bool stopsWithin(std::chrono::milliseconds limit) {
    const bool ended = harness_->endedWithin(limit);
    if (!ended) gate_.open.release();
    return ended;
  }

  Reply ask(const std::string& bytes, bool halfClose = true) {
    return testing::replyOf(testing::roundTrip(socket_, bytes, halfClose));
  }

  pelmot::testing::TempDir temp_{"pelmot-serving"};
  const std::string dir_ = temp_.path();
  std::string socket_;
  Settings settings_;
  std::unique_ptr<SimDevice> device_;
  Gate gate_;
  std::unique_ptr<testing::ServingHarness> harness_;
};

// What a watch is told, in the order it is told, each line as
// "start N LINE", "end N" or "answered N REPLY".
class RecordingWatch final : public CommandWatch {
 public:
  void bodyStarts(std::uint64_t sequence, const std::string& line) override {
    add("start " + std::to_string(sequence) + " " + line);
  }
  void bodyEnded(std::uint64_t sequence) override {
    add("end " + std::to_string(sequence));
  }
  void answered(const Answered& answered) override {
    Reply reply = testing::replyOf(answered.reply);
    reply.erase("ms");
    reply.erase("pid");
    add("answered " + std::to_string(answered.sequence) + " " +
        (answered.tooLong ? "<too long>" : answered.line) + " " + reply.dump());
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  void add(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(std::move(text));
  }
  std::mutex lock_;
  std::vector<std::string> seen_;
};

// Every command line is numbered in the order it is taken up and answered
// to the watch; a job's body is told around its run, also when it throws,
// and one that gave up is answered before its body ends.
TEST_F(Serving, AWatchSeesEveryCommandNumberedAndEachBodyAroundItsRun) {
  RecordingWatch watch;
  make();
  runner().setWatch(&watch);
  ASSERT_TRUE(harness_->serve());
  ask("ping\n");
  ask("echo hi\n");
  ask("throw\n");
  ask("nope\n");
  Reply gaveUp;
  std::thread asking([&] { gaveUp = ask("long\n"); });
  while (!gate_.reached)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  device_->advance(41);  // past the job's limit: its waiter gives up
  asking.join();
  EXPECT_EQ(gaveUp["gave_up"], true) << gaveUp.dump();
  ask("quit\n");
  ASSERT_TRUE(stopsWithin(std::chrono::seconds(2)));
  harness_.reset();  // the watch outlives serving
  std::vector<std::string> seen = watch.seen();
  ASSERT_EQ(seen.size(), 12u);
  // The job stops at its next step within the moment the waiter allows it:
  // its end may come before the give-up reply or after it.
  std::vector<std::string> late(seen.begin() + 9, seen.begin() + 11);
  std::sort(late.begin(), late.end());
  seen.erase(seen.begin() + 9, seen.begin() + 11);
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          R"(answered 1 ping {"ok":true,"version":"1.2.3"})", "start 2 echo hi",
          "end 2", R"(answered 2 echo hi {"line":"echo hi","ok":true})",
          "start 3 throw", "end 3",
          "answered 3 throw " + Work::failedReply().dump(),
          R"(answered 4 nope {"error":"unknown command","ok":false})",
          "start 5 long", R"(answered 6 quit {"ok":true})"}));
  EXPECT_EQ(
      late,
      (std::vector<std::string>{
          "answered 5 long " +
              Work::gaveUpReply("long", 40, command::GiveUpWording::kReadAgain)
                  .dump(),
          "end 5"}));
}

TEST_F(Serving, PingGivesPidVersionAndMs) {
  start();
  const Reply reply = ask("ping\n");
  EXPECT_REPLY(reply, R"({"ok":true,"pid":)" + std::to_string(::getpid()) +
                          R"(,"version":"1.2.3"})");
  EXPECT_TRUE(reply["ms"].is_number_integer());
}

TEST_F(Serving, PingAnswersAtOnceWhileAJobRunsAndNamesIt) {
  start();
  std::string slowReply;
  std::thread slow([&] { slowReply = roundTrip(socket_, "slow\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  const auto before = Clock::now();
  EXPECT_REPLY(ask("ping\n"), R"({"ok":true,"pid":)" +
                                  std::to_string(::getpid()) +
                                  R"(,"version":"1.2.3","busy":"slow",)"
                                  R"("busy_s":0.0})");
  const Reply busy = ask("echo hi\n");
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(busy["busy"], true);
  EXPECT_NE(busy["error"].get<std::string>().find("earlier slow (0 s)"),
            std::string::npos)
      << busy;
  gate_.open.release();
  slow.join();
  EXPECT_REPLY(testing::replyOf(slowReply), R"({"ok":true,"slow":true})");
  EXPECT_REPLY(ask("echo hi\n"), R"({"ok":true,"line":"echo hi"})");
}

TEST_F(Serving, PingEchoesAnyVersionAsValidText) {
  // Invalid bytes in the version once made every ping fail to encode.
  settings_.version = "1.0 \"\xce\xb2\"\\\t\xff\xf0\x9f\x98\x80";
  start();
  const std::string fixed = R"({"ok":true,"pid":)" +
                            std::to_string(::getpid()) +
                            R"(,"version":"1.0 \"β\"\\\t\ufffd😀"})";
  EXPECT_REPLY(ask("ping\n"), fixed);
  // While a job runs the reply takes the general encoder, with the same text.
  std::thread slow([&] { roundTrip(socket_, "slow\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  Reply busy = ask("ping\n");
  EXPECT_EQ(busy["busy"], "slow");
  busy.erase("busy");
  busy.erase("busy_s");
  EXPECT_REPLY(busy, fixed);
  gate_.open.release();
  slow.join();
}

TEST_F(Serving, CommandWordAndWhiteSpace) {
  start();
  const std::string pong = R"({"ok":true,"pid":)" + std::to_string(::getpid()) +
                           R"(,"version":"1.2.3"})";
  const std::string unknown = R"({"ok":false,"error":"unknown command"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PING\n", unknown},
      {"ping\tx\n", unknown},
      {" \t ping \t \n", pong},
      {"ping and more words\n", pong},
      {"ping\nping\n", unknown},  // one line with a break inside the word
      {"\n", unknown},
      {"quitting\n", unknown},
      {"echo  two  spaces \t\n", R"({"ok":true,"line":"echo  two  spaces"})"},
  };
  for (const auto& [sent, expected] : cases) {
    SCOPED_TRACE(sent);
    EXPECT_REPLY(ask(sent), expected);
  }
}

TEST_F(Serving, HalfClosedLineWithoutNewlineIsAnsweredAtOnce) {
  start();
  const auto before = Clock::now();
  EXPECT_EQ(ask("ping", /*halfClose=*/true)["ok"], true);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
}

TEST_F(Serving, SilentClientGetsUnknownCommandAfterFiveSeconds) {
  start();
  const auto before = Clock::now();
  const Reply reply = ask("", /*halfClose=*/false);
  const auto waited = Clock::now() - before;
  EXPECT_REPLY(reply, R"({"ok":false,"error":"unknown command","ms":0})");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST_F(Serving, InvalidUtf8ReachesTheBodyAsReplacementCharacters) {
  start();
  EXPECT_REPLY(ask("echo a\xff\xfe"
                   "b\xc3\n"),
               R"({"ok":true,"line":"echo a\ufffd\ufffdb\ufffd"})");
}

TEST_F(Serving, UnencodableReplyIsSentAsTheFixedText) {
  start();
  EXPECT_EQ(roundTrip(socket_, "inf\n"), "{\"ok\":false}\n");
}

TEST_F(Serving, MsIsTheRunnersOwn) {
  start();
  // On the virtual clock no time passes in this body.
  EXPECT_REPLY(ask("ms\n"), R"({"ok":true,"ms":0})");
}

TEST_F(Serving, ThrowingBodyFailsTheCommandNotTheProcess) {
  start();
  EXPECT_REPLY(ask("throw\n"), Work::failedReply().dump());
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

TEST_F(Serving, IssuesAreRecordedForTheBodyAndStopNothing) {
  start();
  const Reply first = ask("issue\n");
  EXPECT_EQ(first["ok"], true);
  EXPECT_NE(first["issue"], "<none>") << first;
  EXPECT_FALSE(first["issue"].get<std::string>().empty());
  EXPECT_EQ(ask("issue\n"), first);
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

TEST_F(Serving, ManyClientsAtOnceAreAllAnswered) {
  start();
  constexpr int kClients = 100;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      if (testing::replyOf(roundTrip(socket_, "ping\n"))["ok"] == true)
        ++answered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, kClients);
}

// With every worker held by a client that sends nothing, further
// connections wait in the queue, and a burst of them is served in full once
// the workers are free.
TEST_F(Serving, SilentClientsHoldNoWorkerAndEveryOneIsAnswered) {
  start();
  // More silent clients than the pool has workers: none of them holds one.
  constexpr std::size_t kSilent = WorkerPool::kMaxThreads + 36;
  constexpr int kBurst = 100;
  std::vector<int> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    const int fd = connectedTo(socket_);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    silent.push_back(fd);
  }
  const auto began = Clock::now();
  std::vector<int> burst;
  for (int i = 0; i < kBurst; ++i) {
    const int fd = connectedTo(socket_);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(os::sendAll(fd, "ping\n"));
    burst.push_back(fd);
  }
  int answered = 0;
  for (int fd : burst) {
    if (testing::replyOf(readAll(fd))["ok"] == true) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kBurst);
  // All before the silent ones' lines could have ended by silence.
  EXPECT_LT(Clock::now() - began,
            std::chrono::duration<double>(PelmotSystemRunner::kSilenceSeconds));
  // The silent ones are still open; each ends its line now.
  std::vector<pollfd> waiting;
  for (int fd : silent) waiting.push_back({fd, POLLIN, 0});
  EXPECT_EQ(::poll(waiting.data(), waiting.size(), 0), 0);
  for (int fd : silent) os::halfClose(fd);
  int unknown = 0;
  for (int fd : silent) {
    if (testing::replyOf(readAll(fd))["error"] == "unknown command") ++unknown;
    ::close(fd);
  }
  EXPECT_EQ(unknown, static_cast<int>(kSilent));
}

TEST_F(Serving, ConnectionsBeyondTheBoundAreRefusedWithAReplyLine) {
  start();
  std::vector<int> open;
  // The held connections are silent, so each is ended by the whole-line
  // limit counted from its connect: the bound can be seen only while the
  // first of them is still held.
  const auto first = Clock::now();
  const auto held =
      first +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          PelmotSystemRunner::kWholeLineSeconds * 0.8));
  for (std::size_t i = 0; i < PelmotSystemRunner::kMostOpen; ++i) {
    const int fd = connectedTo(socket_);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    open.push_back(fd);
  }
  if (Clock::now() > held) {
    for (int fd : open) ::close(fd);
    GTEST_SKIP() << "the machine took too long to connect "
                 << PelmotSystemRunner::kMostOpen
                 << " times to see them held together";
  }
  // Taken in turn: once the runner has all of them, one more is refused.
  Reply refused;
  while (Clock::now() < held) {
    replaceRefused(open, socket_);
    refused = ask("ping\n");
    if (refused.contains("error")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A busy reply: nothing ran, and clients send it again as they would
  // after any busy reply.
  EXPECT_REPLY(
      refused,
      R"({"ok":false,"busy":true,"busy_s":0.0,"error":"too many connections are open at once; try again"})");
  ::close(open.back());
  open.pop_back();
  Reply ping;
  for (int i = 0; i < 200; ++i) {
    ping = ask("ping\n");
    if (ping["ok"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ping["ok"], true);
  for (int fd : open) ::close(fd);
}

TEST_F(Serving, MarkedRowsRepliesCarryMarksWhenFailedOrSlow) {
  start();
  EXPECT_REPLY(ask("marked fail\n"),
               R"({"ok":false,"error":"failed","marks":["begin 0"]})");
  EXPECT_REPLY(ask("marked quick\n"), R"({"ok":true,"ms":3000})");
  EXPECT_REPLY(ask("marked slow\n"),
               R"({"ok":true,"marks":["begin 0","end 12000"],"ms":12000})");
}

TEST_F(Serving, OverlongLineIsRefusedWithoutRunningAnything) {
  start();
  EXPECT_REPLY(
      ask("echo " + std::string(kLineCap, 'x') + "\n"),
      R"({"ok":false,"error":"the command line is longer than 1 MiB"})");
  const std::string longest = "echo " + std::string(kLineCap - 5, 'x');
  const Reply reply = ask(longest + "\n");
  EXPECT_EQ(reply["line"], longest);
}

TEST_F(Serving, QuitRemovesTheSocketFileWithinASecond) {
  start();
  EXPECT_REPLY(ask("quit\n"), R"({"ok":true})");
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Serving, QuitDuringALongJobEndsServingAtTheJobsNextStep) {
  start();
  std::string longReply;
  std::thread job([&] { longReply = roundTrip(socket_, "long\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  EXPECT_EQ(ask("ping\n")["busy"], "long");
  EXPECT_REPLY(ask("quit\n"), R"({"ok":true})");
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(socket_));
  job.join();
  // The host whose command was cut short learns so.
  Reply reply = testing::replyOf(longReply);
  reply.erase("ms");
  EXPECT_EQ(reply, command::stopped());
}

TEST_F(Serving, AHugeSwipeLeavesTheRunnerFreeWhenItsReplyComes) {
  struct Case {
    double delay;
    bool givesUp;
  };
  // Bounded drags finish ten in well under the limit; with slow snapshots
  // the job outlives it, gives up at 40 s of device time and stops at its
  // next step.
  for (const Case c : {Case{0, false}, Case{1.5, true}}) {
    SCOPED_TRACE(c.delay);
    ASSERT_OK(device_->replaceScene(testing::longPageScene(c.delay).dump()));
    if (!harness_) start();
    const platform::WallTime before = device_->now();
    Reply reply = ask("swipe-app com.example.browser 0,0,390,844 0 1e9\n");
    const double took = platform::secondsBetween(before, device_->now());
    reply.erase("ms");
    if (c.givesUp) {
      EXPECT_EQ(reply,
                Work::gaveUpReply("swipe-app", 40,
                                  command::GiveUpWording::kMayStillLand));
      // Not past the limit: the sleep the job was in (a drag or a slow
      // snapshot) ended at the limit, and the job took no further step.
      EXPECT_NEAR(took, 40, 1e-6);
    } else {
      EXPECT_EQ(reply["drags"], 10) << reply.dump();
      EXPECT_LT(took, 40);
    }
    // The job ends its last step on its own thread: asked at once, the
    // runner may still be finishing it. It is free within that one step of
    // device time.
    const double step = 0.05 + 422 / 400.0 + 0.2 + c.delay + 1e-6;
    Reply ping = ask("ping\n");
    for (int i = 0; i < 500 && ping.contains("busy"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ping = ask("ping\n");
    }
    EXPECT_EQ(ping["ok"], true);
    EXPECT_FALSE(ping.contains("busy")) << ping.dump();
    EXPECT_LE(platform::secondsBetween(before, device_->now()),
              (c.givesUp ? 40 : took) + step);
  }
}

// Fast mode: the device's clock runs with the real one, and every wait on
// it passes at once.
class FastServing : public Serving {
 protected:
  void serveFast(const std::string& scene) {
    auto device = SimDevice::fromJson(scene, ".", "t", ClockMode::kFast);
    ASSERT_OK(device);
    device_ = std::move(device.value());
    start();
  }
};

TEST_F(FastServing, AReadWhoseSnapshotTakesSixSecondsGivesUpAtFiveAtOnce) {
  serveFast(R"({"apps": [{"bundle": "a", "snapshot_delay": 6, "tree": [
    {"type": "button", "label": "Go", "frame": [0, 0, 10, 10]}]}]})");
  const auto real = Clock::now();
  const platform::WallTime before = device_->now();
  Reply reply = ask("read-app a 0,0,390,844\n");
  EXPECT_LT(Clock::now() - real, std::chrono::seconds(2));
  // As on the real clock: given up at 5 s, the reply settled then.
  EXPECT_EQ(reply["ms"], 5000) << reply.dump();
  reply.erase("ms");
  EXPECT_EQ(reply, Work::gaveUpReply("read-app", 5,
                                     command::GiveUpWording::kReadAgain));
  // The snapshot's delay ended at the job's limit, not a second later.
  EXPECT_NEAR(platform::secondsBetween(before, device_->now()), 5, 0.5);
  // The job stopped after its snapshot; the runner is free again.
  bool free = false;
  for (int i = 0; i < 200 && !free; ++i) {
    free = !ask("ping\n").contains("busy");
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(free);
  EXPECT_EQ(ask("read-app , 0,0,390,844\n")["error"],
            "the app could not be read");
}

TEST_F(FastServing, ASwipeThatNeedsMoreThanFortySecondsGivesUpAtForty) {
  serveFast(testing::longPageScene(1.5).dump());
  const auto real = Clock::now();
  Reply reply = ask("swipe-app com.example.browser 0,0,390,844 0 1e9\n");
  EXPECT_LT(Clock::now() - real, std::chrono::seconds(3));
  EXPECT_EQ(reply["ms"], 40000) << reply.dump();
  reply.erase("ms");
  EXPECT_EQ(reply, Work::gaveUpReply("swipe-app", 40,
                                     command::GiveUpWording::kMayStillLand));
}

TEST_F(FastServing, BetweenCommandsTheClockRunsWithTheRealOne) {
  serveFast(R"({"apps": [{"bundle": "a", "tree": [
    {"type": "button", "label": "Soon", "after": 1,
     "frame": [0, 0, 10, 10]}]}]})");
  const auto real = Clock::now();
  EXPECT_EQ(ask("read-app a 0,0,390,844\n")["elements"].size(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100) -
                              (Clock::now() - real));
  const Reply later = ask("read-app a 0,0,390,844\n");
  ASSERT_EQ(later["elements"].size(), 1u) << later.dump();
  EXPECT_EQ(later["elements"][0]["label"], "Soon");
}

TEST_F(Serving, SocketFileIsPrivate) {
  start();
  struct stat info {};
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Serving, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
  {
    // A socket whose server went without removing it.
    auto stale = os::listenOn(socket_);
    ASSERT_OK(stale);
  }
  ASSERT_TRUE(fs::is_socket(socket_));
  start();
  EXPECT_EQ(ask("ping\n")["ok"], true);
  EXPECT_REPLY(ask("quit\n"), R"({"ok":true})");
  ASSERT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(socket_));
  harness_.reset();

  std::ofstream(socket_) << "notes";
  make();
  runner().testServe();  // returns at once
  EXPECT_FALSE(runner().listened());
  EXPECT_EQ(
      runner().setupFailure(),
      "cannot listen on " + socket_ + ": it is a regular file, not a socket");
  std::ifstream kept(socket_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "notes");
}

TEST_F(Serving, ASecondRunnerOnTheSamePathIsRefusedAndTheFirstServesOn) {
  start();
  auto second = std::make_unique<PelmotSystemRunner>(*device_, settings_,
                                                     std::vector<Command>{});
  second->testServe();  // returns at once
  EXPECT_FALSE(second->listened());
  EXPECT_EQ(second->setupFailure(), "a runner already answers on " + socket_ +
                                        " (pid " + std::to_string(::getpid()) +
                                        ")");
  second.reset();
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

TEST_F(Serving, TheSocketFileIsRemovedOnlyWhileItIsTheOneItMade) {
  start();
  // Someone moves the runner's file away and puts another in its place.
  const std::string moved = dir_ + "/moved.sock";
  ASSERT_EQ(::rename(socket_.c_str(), moved.c_str()), 0);
  std::ofstream(socket_) << "someone else's";
  runner().quit();
  ASSERT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_TRUE(fs::is_regular_file(socket_));
  EXPECT_TRUE(fs::exists(moved)) << "not its path any more: left alone";
}

TEST_F(Serving, ParentThatIsGoneEndsServingAtTheFirstTurn) {
  // Above any pid the kernel hands out.
  settings_.parent = 2147483647;
  make();
  harness_->serve();
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_TRUE(runner().listened());
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Serving, NoSocketPathMeansNoServer) {
  // An unset variable and an empty one both give no path (see the settings'
  // tests).
  for (const testing::Variables& variables :
       {testing::Variables{{"PELMOT_RUNNER_VERSION", "1"}},
        testing::Variables{{"PELMOT_RUNNER_SOCKET", ""}}}) {
    const Settings settings = settingsFrom(testing::environmentOf(variables));
    // Made here: the harness would give the runner a path of its own.
    PelmotSystemRunner runner(*device_, settings, commandTable(settings));
    runner.testServe();  // returns at once
    EXPECT_FALSE(runner.listened());
  }
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Serving, PathOf103BytesIsServedAnd104IsRefused) {
  const std::string base = dir_ + "/";
  ASSERT_LT(base.size(), 90u);
  const std::string longest = base + std::string(103 - base.size(), 'a');
  const std::string tooLong = base + std::string(104 - base.size(), 'b');
  ASSERT_EQ(longest.size(), 103u);

  std::ofstream(tooLong) << "old";
  settings_.socketPath = tooLong;
  make();
  runner().testServe();  // returns at once
  EXPECT_FALSE(runner().listened());
  EXPECT_TRUE(fs::exists(tooLong)) << "refused before anything is touched";
  harness_.reset();

  socket_ = longest;
  settings_.socketPath = longest;
  start();
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

TEST_F(Serving, IdleLimitOnTheVirtualClockMovesWithEachConnection) {
  start();
  const auto turn = std::chrono::milliseconds(700);    // more than a loop turn
  device_->advance(PelmotSystemRunner::kIdleSeconds);  // exactly the limit
  std::this_thread::sleep_for(turn);
  ASSERT_EQ(ask("", /*halfClose=*/true)["error"], "unknown command");
  device_->advance(PelmotSystemRunner::kIdleSeconds);
  std::this_thread::sleep_for(turn);
  EXPECT_TRUE(fs::exists(socket_)) << "a connection moves the idle clock";
  device_->advance(0.5);
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(socket_));
}

// The limit is the runner's settings', whatever they say.
TEST_F(Serving, IdleLimitIsTheOneItsSettingsGive) {
  settings_.idleSeconds = 30;
  start();
  const auto turn = std::chrono::milliseconds(700);  // more than a loop turn
  device_->advance(30);                              // exactly the limit
  std::this_thread::sleep_for(turn);
  EXPECT_TRUE(fs::exists(socket_)) << "exactly the limit does not end it";
  device_->advance(0.5);
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Serving, IdleLimitCountsFromConstructionWithoutAnyConnection) {
  start();
  device_->advance(PelmotSystemRunner::kIdleSeconds + 0.001);
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(2)));
}

TEST_F(Serving, AcceptingGoesOnAfterDescriptorsRanOut) {
#if defined(PELMOT_ADDRESS_SANITIZER)
  // The ASan/UBSan runtime needs descriptors of its own for its checks.
  GTEST_SKIP() << "starving the process of descriptors upsets the sanitizer";
#endif
  start();
  // Made before the descriptors run out; connected after.
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  // Use up the descriptors under a lowered limit, so that the runner's
  // accept fails for want of one while the client waits in the backlog.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(client) + 64;
  ASSERT_LE(lowered.rlim_cur, saved.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> hogs;
  for (int fd; (fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0)) >= 0;) {
    hogs.push_back(fd);
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.data(), socket_.size());
  const int connected = ::connect(
      client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : hogs) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0) << std::strerror(errno);
  ASSERT_TRUE(os::sendAll(client, "ping\n"));
  const std::string reply = readAll(client);
  ::close(client);
  EXPECT_EQ(testing::replyOf(reply)["ok"], true) << reply;
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

TEST_F(Serving, PeerOfAnotherUserIsClosedWithoutAReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  // The socket is private, so another user cannot even connect; open it up
  // to show that the runner itself refuses such a peer as well.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = connectedTo(socket_);
    if (fd < 0) ::_exit(11);
    (void)os::sendAll(fd, "ping\n");
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    ::_exit(got <= 0 ? 0 : 12);  // closed (or reset) without a byte
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 connect, 12 got a reply";
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

// "busy_s" in a ping is the running job's age to the nearest tenth, halves
// away from zero, as in every busy reply.
TEST_F(Serving, PingShowsTheRunningJobsAgeInTenths) {
  start();
  std::string slowReply;
  std::thread slow([&] { slowReply = roundTrip(socket_, "slow\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  const std::vector<std::pair<double, double>> ages = {{1.25, 1.3},
                                                       {0.04, 1.3}};
  for (const auto& [step, shown] : ages) {
    device_->advance(step);
    EXPECT_EQ(ask("ping\n")["busy_s"], shown) << "after " << step;
  }
  gate_.open.release();
  slow.join();
}

// The idle limit is about a host that forgot the runner: a job's own time,
// however far it moved the clock, does not count toward it.
TEST_F(Serving, AJobsOwnTimeDoesNotCountTowardTheIdleLimit) {
  start();
  Reply gaveUp;
  std::thread slow([&] { gaveUp = ask("slow\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  device_->advance(PelmotSystemRunner::kIdleSeconds + 1);
  slow.join();
  EXPECT_EQ(gaveUp["gave_up"], true) << gaveUp.dump();
  gate_.open.release();
  // More than two turns after the job has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(harness_->serving());
  EXPECT_EQ(ask("ping\n")["ok"], true);
}

// A give-up's "ms" is counted to its deadline, not to the moment the reply
// goes out after the waiter's grace for the job to stop.
TEST_F(Serving, AGiveUpsMsIsItsLimitWhateverTheGraceTakes) {
  start();
  Reply gaveUp;
  std::thread slow([&] { gaveUp = ask("slow\n"); });
  for (int i = 0; i < 500 && !gate_.reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gate_.reached);
  device_->advance(15);
  // Within the grace, which the held body does not end: the clock moves
  // on before the reply is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  device_->advance(1);
  slow.join();
  EXPECT_EQ(gaveUp["gave_up"], true) << gaveUp.dump();
  EXPECT_EQ(gaveUp["ms"], 15000) << gaveUp.dump();
  gate_.open.release();
}

// A parent that exists but may not be signalled (it runs as another user)
// is alive: serving goes on past many turns of the watch.
TEST_F(Serving, AParentThatMayNotBeSignalledIsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct stat init {};
  if (::stat("/proc/1", &init) != 0 || init.st_uid != 0) {
    GTEST_SKIP() << "process 1 is not root's";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (::kill(1, 0) == 0 || errno != EPERM) ::_exit(11);
    int status = 12;
    {
      auto device =
          SimDevice::fromJson(R"({"apps":[]})", ".", "t", ClockMode::kVirtual);
      if (!device.ok()) ::_exit(13);
      testing::ServingOptions options;
      options.settings.parent = 1;
      testing::ServingHarness harness(**device, options);
      if (harness.serving()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        status = harness.serving() ? 0 : 14;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 setuid, 11 kill, 12 no serving, 13 device, 14 stopped";
}

}  // namespace
}  // namespace pelmot::runner
