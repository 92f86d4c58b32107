// Through the programs, on the real clock: a long job holds the runner no
// longer than its next step once it has given up or serving is ending.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"
#include "tests/support/scenes.h"

namespace pelmot::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Sends one line on a connection of its own and gives all the runner sent
// back (empty when it could not connect).
std::string sendLine(const std::string& path, const std::string& line) {
  // As a host sends it: no half-close, and the reply waited for as long as
  // a job may take.
  platform::Result<platform::os::Exchanged> exchanged =
      platform::os::exchange(path, line, Clock::now() + std::chrono::minutes(2),
                             /*halfClosing=*/false);
  return exchanged.ok() ? exchanged->received : "";
}

json replyOf(const std::string& line) {
  return json::parse(line, nullptr, /*allow_exceptions=*/false);
}

class LongJobs : public RunnerProcessTest {
 protected:
  LongJobs() : RunnerProcessTest("pelmot-long-jobs") {}

  // Starts the runner on a scene of the test's own; waits until it answers.
  void serve(const json& scene) {
    const std::string path = dir_.path() + "/scene.json";
    std::ofstream(path) << scene.dump();
    startRunner({"--scene", path});
    const ProgramOutcome waited = client({"--timeout", "20", "wait"});
    ASSERT_EQ(waited.status, 0) << waited.err << runnerErrors();
  }

  // The job's name while ping shows one, polled until `limit`.
  bool busyWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (replyOf(sendLine(socket_, "ping\n")).contains("busy")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(LongJobs, QuitSigtermAndSigintEndServingWhileAHugeSwipeRuns) {
  for (const std::string how : {"quit", "SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(how);
    serve(longPageScene());
    std::string swiped;
    std::thread swipe([&] {
      swiped = sendLine(socket_,
                        "swipe-app com.example.browser 0,0,390,844 0 1e9\n");
    });
    ASSERT_TRUE(busyWithin(std::chrono::seconds(5)));
    const auto asked = Clock::now();
    if (how == "quit") {
      EXPECT_EQ(replyOf(sendLine(socket_, "quit\n"))["ok"], true);
    } else {
      kill(runner_, how == "SIGTERM" ? SIGTERM : SIGINT);
    }
    // The job stops at its next step, at most one drag of about 1.3 s.
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0) << runnerErrors();
    runner_ = -1;
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(3000));
    EXPECT_FALSE(fs::exists(socket_));
    swipe.join();
  }
}

TEST_F(LongJobs, AJobThatGaveUpLeavesTheRunnerFreeAtItsNextStep) {
  // Eight slow apps in front, each snapshot a second: reading them all
  // would take 8 s against read-app's 5.
  json apps = json::array();
  std::string word;
  for (int i = 0; i < 8; ++i) {
    const std::string bundle = "com.example.slow" + std::to_string(i);
    apps.push_back({{"bundle", bundle},
                    {"snapshot_delay", 1},
                    {"tree",
                     {{{"type", "button"},
                       {"label", "B" + std::to_string(i)},
                       {"frame", {0, 0, 10, 10}}}}}});
    word += (i ? "," : "") + bundle;
  }
  serve({{"apps", apps}});
  const json reply =
      replyOf(sendLine(socket_, "read-app " + word + " 0,0,390,844\n"));
  EXPECT_EQ(reply["gave_up"], true) << reply.dump();
  EXPECT_EQ(reply["busy_s"], 5) << reply.dump();
  const auto gaveUp = Clock::now();
  bool free = false;
  while (!free && Clock::now() - gaveUp < std::chrono::seconds(5)) {
    const json ping = replyOf(sendLine(socket_, "ping\n"));
    free = ping["ok"] == true && !ping.contains("busy");
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(free);
  // At most the snapshot under way when the limit passed.
  EXPECT_LT(Clock::now() - gaveUp, std::chrono::milliseconds(1800));
}

}  // namespace
}  // namespace pelmot::testing
