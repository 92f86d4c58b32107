// The runner's edges through the programs, on the real clock, as host
// tools meet them: the socket path it is given, a second runner on the same
// path, signals, the stop while commands and long device waits are in
// flight, and many clients that send nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command/command.h"
#include "platform/os/unix_socket.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_support.h"

namespace pelmot::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::milliseconds;

using pelmot::testing::kSlower;

// Sends `line` on a connection of its own, as a host does (no half-close),
// and gives all the runner sent back: empty when it could not connect or
// closed without a byte.
std::string sendLine(const std::string& path, const std::string& line,
                     bool halfClosing = false) {
  platform::Result<platform::os::Exchanged> exchanged = platform::os::exchange(
      path, line, Clock::now() + std::chrono::minutes(1), halfClosing);
  return exchanged.ok() ? exchanged->received : "";
}

json replyOf(const std::string& line) {
  if (line.empty() || line.back() != '\n') return json{{"no_reply_line", line}};
  return json::parse(line, nullptr, /*allow_exceptions=*/false);
}

// A browser whose snapshots take `delay` seconds.
json slowApp(double delay) {
  return {{"apps",
           {{{"bundle", "com.example.slow"},
             {"snapshot_delay", delay},
             {"tree",
              {{{"type", "button"},
                {"label", "Go"},
                {"frame", {10, 10, 100, 40}}}}}}}}};
}

class RunnerEdges : public RunnerProcessTest {
 protected:
  RunnerEdges() : RunnerProcessTest("pelmot-edges") {}

  std::string writeScene(const json& scene) {
    const std::string path = dir_.path() + "/scene.json";
    std::ofstream(path) << scene.dump();
    return path;
  }

  // Starts the runner with `args` and waits until it says it serves.
  void serve(const std::vector<std::string>& args) {
    startRunner(args);
    if (waitUntilServing()) return;
    FAIL() << "the runner does not serve: " << runnerErrors();
  }

  // True once a ping shows a job in the slot, polled for up to 5 s.
  bool busy() {
    for (int i = 0; i < 500; ++i) {
      if (replyOf(sendLine(socket_, "ping\n")).contains("busy")) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  std::string writeFaults(const std::string& text) {
    const std::string path = dir_.path() + "/faults.json";
    std::ofstream(path) << text;
    return path;
  }

  // Waits for the runner to exit; its status (-1 when it had to be killed).
  int exitStatus(milliseconds limit = std::chrono::seconds(10)) {
    const int status = waitFor(runner_, limit);
    runner_ = -1;
    return status;
  }
};

TEST_F(RunnerEdges, APathThatHoldsAnythingButAStaleSocketIsLeftAsItWas) {
  std::ofstream(socket_) << "keep me";
  const ProgramOutcome refused =
      runProgram({PELMOT_RUNNER_BIN, "--socket", socket_}, cleanEnvironment(),
                 dir_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pelmot-runner: cannot listen on " + socket_ +
                             ": it is a regular file, not a socket\n");
  std::ifstream kept(socket_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

TEST_F(RunnerEdges, ASecondRunnerIsRefusedAndTheFirstServesOn) {
  serve({});
  const pid_t first = runner_;
  const ProgramOutcome second =
      runProgram({PELMOT_RUNNER_BIN, "--socket", socket_}, cleanEnvironment(),
                 dir_.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "pelmot-runner: a runner already answers on " +
                            socket_ + " (pid " + std::to_string(first) + ")\n");
  EXPECT_EQ(replyOf(sendLine(socket_, "ping\n"))["pid"], first);
  // A signal to the first ends the first.
  kill(first, SIGTERM);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(RunnerEdges, SignalsEndTheRunnerThatGotThemWhereverItsSocketWent) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    serve({});
    // Moved away, and another file put in its place: neither is the
    // runner's to remove any more.
    const std::string moved = dir_.path() + "/moved.sock";
    ASSERT_EQ(::rename(socket_.c_str(), moved.c_str()), 0);
    std::ofstream(socket_) << "not the runner's";
    const auto asked = Clock::now();
    kill(runner_, signal);
    EXPECT_EQ(exitStatus(), 0) << runnerErrors();
    EXPECT_LT(Clock::now() - asked, milliseconds(1000 * kSlower));
    EXPECT_TRUE(fs::is_regular_file(socket_));
    fs::remove(socket_);
    fs::remove(moved);
  }
}

TEST_F(RunnerEdges, ASignalAtAnyMomentOfTheStartLeavesNoSocket) {
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    startRunner({});
    std::this_thread::sleep_for(milliseconds(4 * i * kSlower));
    kill(runner_, SIGTERM);
    const int status = exitStatus();
    // Before the program has set its signals up, the signal's default
    // action ends it; after, it ends serving cleanly. Either way nothing
    // is left at the path.
    EXPECT_TRUE(status == 0 || status == -1) << status << runnerErrors();
    EXPECT_FALSE(fs::exists(socket_));
  }
}

TEST_F(RunnerEdges, QuitEndsAnIdleRunnerAtOnce) {
  std::vector<milliseconds> took;
  for (int i = 0; i < 5; ++i) {
    serve({});
    const auto asked = Clock::now();
    EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
    EXPECT_EQ(exitStatus(), 0);
    took.push_back(
        std::chrono::duration_cast<milliseconds>(Clock::now() - asked));
    EXPECT_FALSE(fs::exists(socket_));
  }
  std::sort(took.begin(), took.end());
  // The median: a busy machine may hold one run up.
  EXPECT_LE(took[2], milliseconds(100 * kSlower));
}

TEST_F(RunnerEdges, TheStopEndsALongDeviceWaitAndItsCommandIsAnswered) {
  struct Case {
    std::string name;
    json scene;
    std::string faults;  // a fault file's text, or none
    std::string how;     // "quit" or "SIGTERM"
  };
  const std::vector<Case> cases = {
      {"snapshot delay, quit", slowApp(3000), "", "quit"},
      {"snapshot delay, SIGTERM", slowApp(3000), "", "SIGTERM"},
      {"fault delay, quit", slowApp(0),
       R"({"faults": [{"on": "snapshot", "delay": 3000}]})", "quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--scene", writeScene(c.scene)};
    if (!c.faults.empty()) {
      const std::string faults = dir_.path() + "/faults.json";
      std::ofstream(faults) << c.faults;
      args.insert(args.end(), {"--faults", faults});
    }
    serve(args);
    std::string read;
    std::thread reading([&] {
      read = sendLine(socket_, "read-app com.example.slow 0,0,390,844\n");
    });
    ASSERT_TRUE(busy());
    const auto asked = Clock::now();
    if (c.how == "quit") {
      EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
    } else {
      kill(runner_, SIGTERM);
    }
    EXPECT_EQ(exitStatus(), 0) << runnerErrors();
    EXPECT_LT(Clock::now() - asked, milliseconds(100 * kSlower));
    reading.join();
    json reply = replyOf(read);
    reply.erase("ms");
    EXPECT_EQ(reply["ok"], false) << read;
    EXPECT_NE(reply.value("error", "").find("the runner stopped the command"),
              std::string::npos)
        << read;
    EXPECT_FALSE(fs::exists(socket_));
  }
}

TEST_F(RunnerEdges, AGiveUpLeavesTheRunnerFreeWhileTheDeviceWouldStillWait) {
  serve({"--scene", writeScene(slowApp(20))});
  const json reply =
      replyOf(sendLine(socket_, "read-app com.example.slow 0,0,390,844\n"));
  EXPECT_EQ(reply["gave_up"], true) << reply.dump();
  // Not 15 s more of the snapshot's delay: the job stopped with its limit.
  const json ping = replyOf(sendLine(socket_, "ping\n"));
  EXPECT_EQ(ping["ok"], true);
  EXPECT_FALSE(ping.contains("busy")) << ping.dump();
  EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(RunnerEdges, FastModeServesOnAfterAnAbandonedWaitOfSixHours) {
  struct Case {
    std::string name;
    json scene;
    std::string faults;
  };
  const std::vector<Case> cases = {
      {"snapshot delay", slowApp(22000), ""},
      {"fault delay", slowApp(0),
       R"({"faults": [{"on": "snapshot", "delay": 25000}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--fast", "--scene", writeScene(c.scene)};
    if (!c.faults.empty()) {
      const std::string faults = dir_.path() + "/faults.json";
      std::ofstream(faults) << c.faults;
      args.insert(args.end(), {"--faults", faults});
    }
    serve(args);
    const json reply =
        replyOf(sendLine(socket_, "read-app com.example.slow 0,0,390,844\n"));
    EXPECT_EQ(reply["gave_up"], true) << reply.dump();
    EXPECT_EQ(reply["ms"], 5000) << reply.dump();
    // The six hours the device would have waited are not the host's: the
    // idle limit does not count them.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(waitpid(runner_, nullptr, WNOHANG), 0) << "the runner exited";
    EXPECT_EQ(replyOf(sendLine(socket_, "ping\n"))["ok"], true);
    EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
    EXPECT_EQ(exitStatus(), 0);
  }
}

TEST_F(RunnerEdges, TwoHundredSilentClientsDelayNothing) {
  serve({});
  std::vector<platform::os::Descriptor> silent;
  for (int i = 0; i < 200; ++i) {
    platform::Result<platform::os::Descriptor> fd =
        platform::os::connectTo(socket_);
    ASSERT_OK(fd);
    silent.push_back(std::move(*fd));
  }
  const auto asked = Clock::now();
  EXPECT_EQ(replyOf(sendLine(socket_, "ping\n"))["ok"], true);
  EXPECT_LT(Clock::now() - asked, milliseconds(500 * kSlower));
  // And the stop answers each of them rather than closing on it: a line
  // the stop cut short may not have been all sent, so it is not taken for
  // an unknown command.
  const auto stopped = Clock::now();
  kill(runner_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_LT(Clock::now() - stopped, milliseconds(1000 * kSlower));
  int answered = 0;
  for (platform::os::Descriptor& fd : silent) {
    platform::os::setReceiveTimeout(fd.get(), 5);
    std::string got;
    char buffer[512];
    while (const std::size_t n = platform::os::receiveSome(fd.get(), buffer)) {
      got.append(buffer, n);
    }
    json reply = replyOf(got);
    reply.erase("ms");
    if (reply == command::stopped()) ++answered;
  }
  EXPECT_EQ(answered, 200);
}

TEST_F(RunnerEdges, EveryCommandInFlightAtTheStopGetsItsReplyLine) {
  // Snapshots that take a moment, so that the stop finds commands at every
  // stage: being read, waiting for the slot, in the body, sent.
  const std::string scene = writeScene(slowApp(0.05));
  const std::vector<std::string> lines = {
      "read-app com.example.slow 0,0,390,844\n",
      "tap-app com.example.slow 0,0,390,844 0 Go\n",
      "ping\n",
      "read\n",
      // Still being sent when the stop comes: what came is the line.
      "ping",
  };
  int empty = 0;
  int answered = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    serve({"--scene", scene});
    // Each client: whether it connected, and all the runner sent it.
    struct Sent {
      bool connected = false;
      std::string received;
    };
    std::vector<Sent> sent(15);
    std::atomic<int> started{0};
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      clients.emplace_back([&, i] {
        ++started;
        platform::Result<platform::os::Exchanged> exchanged =
            platform::os::exchange(socket_, lines[i % lines.size()],
                                   Clock::now() + std::chrono::minutes(1),
                                   /*halfClosing=*/false);
        sent[i].connected = exchanged.ok();
        if (exchanged.ok()) sent[i].received = exchanged->received;
      });
    }
    while (started < static_cast<int>(sent.size())) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(round % 4 * 5));
    if (round % 2 == 0) {
      sendLine(socket_, "quit\n");
    } else {
      kill(runner_, SIGTERM);
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(exitStatus(), 0) << runnerErrors();
    // A client that came after the socket went has no reply to miss; one
    // that got in gets a whole line.
    for (const Sent& each : sent) {
      if (!each.connected) continue;
      if (each.received.empty()) {
        ++empty;
      } else {
        ++answered;
        EXPECT_TRUE(replyOf(each.received).contains("ok")) << each.received;
      }
    }
  }
  EXPECT_EQ(empty, 0) << "answered: " << answered;
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace pelmot::testing

namespace pelmot::testing {
namespace {

// The reply `line` without its "ms".
json withoutMs(const std::string& line) {
  json reply = replyOf(line);
  reply.erase("ms");
  return reply;
}

// A host that dies in the middle of a long device wait: the runner it
// started ends that wait and exits as a quit would, not once the wait is
// over or the job's limit has passed; the tap that waited lands nowhere.
TEST_F(RunnerEdges, TheParentsEndEndsEveryDeviceWaitAtOnce) {
  struct Case {
    std::string name;
    json scene;
    std::string faults;  // a fault file's text, or none
    std::string line;
  };
  const std::vector<Case> cases = {
      {"snapshot delay of 30 s", slowApp(30), "",
       "read-app com.example.slow 0,0,390,844\n"},
      {"fault delay of 100 s on a tap", slowApp(0),
       R"({"faults": [{"on": "tap", "delay": 100}]})",
       "tap-app com.example.slow 0,0,390,844 0 Go\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t parent =
        spawnProgram({"/bin/sleep", "600"}, cleanEnvironment());
    ASSERT_GT(parent, 0);
    std::vector<std::string> args{"--scene", writeScene(c.scene), "--events",
                                  events_};
    if (!c.faults.empty()) {
      args.insert(args.end(), {"--faults", writeFaults(c.faults)});
    }
    startRunner(args, cleanEnvironment(
                          {"PELMOT_RUNNER_PARENT=" + std::to_string(parent)}));
    ASSERT_TRUE(waitUntilServing()) << runnerErrors();
    std::string reply;
    std::thread asking([&] { reply = sendLine(socket_, c.line); });
    ASSERT_TRUE(busy());
    // A live parent is watched, not taken for gone.
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_EQ(waitpid(runner_, nullptr, WNOHANG), 0) << "the runner exited";
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    const auto gone = Clock::now();
    EXPECT_EQ(exitStatus(), 0) << runnerErrors();
    EXPECT_LT(Clock::now() - gone, milliseconds(1000 * kSlower));
    asking.join();
    EXPECT_EQ(withoutMs(reply), command::stopped()) << reply;
    EXPECT_TRUE(tapHits().empty()) << slurp(events_);
    EXPECT_FALSE(fs::exists(socket_));
  }
}

// A tap the device holds past the job's limit, or past the stop, does not
// land when the hold ends, and its reply never says it did.
TEST_F(RunnerEdges, ADelayedTapLandsNeitherAfterItsGiveUpNorAfterTheStop) {
  const std::string faults =
      writeFaults(R"({"faults": [{"on": "tap", "delay": 100}]})");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stop;  // how the tap's wait ends: "limit", "quit", "SIGTERM"
  };
  const std::vector<Case> cases = {
      {"past its limit", {"--fast"}, "limit"},
      {"at a quit", {}, "quit"},
      {"at a signal", {}, "SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--faults", faults, "--events", events_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    serve(args);
    std::string reply;
    std::thread asking([&] { reply = sendLine(socket_, "tap 0 Allow\n"); });
    if (c.stop == "limit") {
      asking.join();
      const json gaveUp = replyOf(reply);
      EXPECT_EQ(gaveUp["gave_up"], true) << reply;
      EXPECT_EQ(gaveUp["ms"], 15000) << reply;
      // The alert is still there to be tapped.
      EXPECT_TRUE(replyOf(sendLine(socket_, "read\n"))["alert"].is_object());
      EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
    } else {
      ASSERT_TRUE(busy());
      if (c.stop == "quit") {
        EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
      } else {
        kill(runner_, SIGTERM);
      }
      asking.join();
      EXPECT_EQ(withoutMs(reply), command::stopped()) << reply;
    }
    EXPECT_EQ(reply.find("tapped"), std::string::npos) << reply;
    EXPECT_EQ(exitStatus(), 0) << runnerErrors();
    EXPECT_TRUE(tapHits().empty()) << slurp(events_);
    fs::remove(events_);
  }
}

// With every place for a line taken, the one more is told the runner is
// busy: `pelmot` exits as for any busy reply, and a place that frees lets
// the next one in.
TEST_F(RunnerEdges, PastTheConnectionBoundTheReplyIsBusy) {
  serve({});
  std::vector<platform::os::Descriptor> open;
  for (int i = 0; i < 512; ++i) {
    platform::Result<platform::os::Descriptor> fd =
        platform::os::connectTo(socket_);
    ASSERT_OK(fd);
    open.push_back(std::move(*fd));
  }
  // The runner takes them in turn: the 513th is refused once it has all.
  // With several loops accepting, a ping may take the last place just
  // before a held one is counted, which is then refused: such a one, its
  // reply waiting, is replaced.
  ProgramOutcome refused;
  for (int i = 0; i < 200; ++i) {
    std::vector<pollfd> ready;
    for (const auto& fd : open) ready.push_back({fd.get(), POLLIN, 0});
    if (::poll(ready.data(), ready.size(), 0) > 0) {
      for (std::size_t k = 0; k < ready.size(); ++k) {
        if (ready[k].revents == 0) continue;
        platform::Result<platform::os::Descriptor> again =
            platform::os::connectTo(socket_);
        ASSERT_OK(again);
        open[k] = std::move(*again);
      }
    }
    refused = client({"ping"});
    if (refused.status != 0) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(refused.status, 4) << refused.out << refused.err;
  const json reply = json::parse(refused.out, nullptr, false);
  EXPECT_EQ(reply["busy"], true) << refused.out;
  EXPECT_EQ(reply["ok"], false) << refused.out;
  open.pop_back();
  ProgramOutcome ping;
  for (int i = 0; i < 200; ++i) {
    ping = client({"ping"});
    if (ping.status == 0) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
  open.clear();
  EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
  EXPECT_EQ(exitStatus(), 0);
}

// A client that sends a byte a second, each well within the silence limit,
// has its line ended 5 s after its connect all the same.
TEST_F(RunnerEdges, ATrickleOfBytesHoldsItsConnectionFiveSecondsAtMost) {
  serve({});
  platform::Result<platform::os::Descriptor> fd =
      platform::os::connectTo(socket_);
  ASSERT_OK(fd);
  const auto connect = Clock::now();
  std::atomic<bool> done{false};
  std::thread trickling([&] {
    for (int i = 0; i < 12 && !done; ++i) {
      (void)platform::os::sendAll(fd->get(), "x");
      std::this_thread::sleep_for(milliseconds(1000));
    }
  });
  platform::os::setReceiveTimeout(fd->get(), 20);
  std::string got;
  char buffer[512];
  while (const std::size_t n = platform::os::receiveSome(fd->get(), buffer)) {
    got.append(buffer, n);
  }
  const auto answered = Clock::now() - connect;
  done = true;
  trickling.join();
  EXPECT_EQ(replyOf(got)["error"], "unknown command") << got;
  EXPECT_GE(answered, milliseconds(5000));
  EXPECT_LT(answered, milliseconds(5000 + 1000 * kSlower));
  EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
  EXPECT_EQ(exitStatus(), 0);
}

}  // namespace
}  // namespace pelmot::testing
