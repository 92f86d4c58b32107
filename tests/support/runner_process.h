#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/processes.h"
#include "tests/support/test_support.h"

// A fixture for tests through the real programs: `pelmot-runner` started as
// a process on a socket in a private folder, as a host starts it (see
// RunnerChild), its standard error kept there, driven by the `pelmot`
// client. A runner a failed test leaves is killed at the end. For program
// tests only: it needs the programs' paths.
namespace pelmot::testing {

class RunnerProcessTest : public ::testing::Test {
 protected:
  explicit RunnerProcessTest(const std::string& prefix = "pelmot-e2e")
      : dir_(prefix),
        socket_(dir_.path() + "/runner.sock"),
        events_(dir_.path() + "/events.jsonl"),
        errPath_(dir_.path() + "/runner.err") {}

  void TearDown() override {
    if (child_ && runner_ == child_->pid()) {
      child_.reset();  // kills what is left of it, and collects it
    } else if (runner_ > 0) {
      kill(runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
    runner_ = -1;
  }

  // Starts the runner on the socket with `args` (such as "--scene", FILE or
  // "--events", events_), the environment `env` and standard input from
  // the file `input`.
  void startRunner(const std::vector<std::string>& args,
                   std::vector<std::string> env = cleanEnvironment(),
                   const std::string& input = "/dev/null") {
    ASSERT_FALSE(dir_.path().empty());
    std::vector<std::string> argv{PELMOT_RUNNER_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    if (child_ && runner_ == child_->pid()) runner_ = -1;
    child_ = std::make_unique<RunnerChild>();
    ASSERT_TRUE(
        child_->start(std::move(argv), std::move(env), errPath_, input.c_str()))
        << "cannot start " << PELMOT_RUNNER_BIN;
    runner_ = child_->pid();
  }

  // Waits until the runner says it serves on the socket: its "serving on"
  // line, read as it comes. False when it ends, or `limit` passes, first.
  bool waitUntilServing(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return child_ && runner_ == child_->pid() &&
           child_->waitUntilServing(limit, socket_);
  }

  // Ends the runner as a host does: quit, then the exact wait for its exit,
  // SIGTERM and then SIGKILL each past `limit`. Its exit status, or -1
  // when a signal ended it.
  int stopRunner(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (runner_ <= 0 || !child_ || runner_ != child_->pid()) return -1;
    const int status = child_->stop(socket_, limit);
    runner_ = -1;
    return status;
  }

  // Runs the client with `args` against the runner's socket.
  ProgramOutcome client(const std::vector<std::string>& args,
                        std::vector<std::string> env = cleanEnvironment()) {
    std::vector<std::string> argv{PELMOT_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(std::move(argv), std::move(env), dir_.path());
  }

  // What the runner has written on standard error; once it has ended, all
  // of it.
  std::string runnerErrors() const {
    return child_ ? child_->errors() : slurp(errPath_);
  }

  // The client's reply to `args` without its "ms", or a JSON discarded
  // value when the client printed no JSON.
  nlohmann::json replyTo(const std::vector<std::string>& args) {
    nlohmann::json parsed =
        nlohmann::json::parse(client(args).out, nullptr, false);
    if (parsed.is_object()) parsed.erase("ms");
    return parsed;
  }

  // Imports the capture of tests/platform/data/captures named `capture`
  // into the scene file `scene` with pelmot-scene, which must warn of
  // nothing.
  void importCapture(const std::string& capture, const std::string& scene) {
    const ProgramOutcome imported = runProgram(
        {PELMOT_SCENE_BIN, "import", "-o", scene,
         PELMOT_SOURCE_DIR "/tests/platform/data/captures/" + capture},
        cleanEnvironment(), dir_.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
  }

  // Serves the scene file in fast mode with the event log, and waits until
  // the client reaches the runner.
  void serveFast(const std::string& scene) {
    startRunner({"--scene", scene, "--events", events_, "--fast"});
    if (::testing::Test::HasFatalFailure()) return;
    const ProgramOutcome waited = client({"wait"});
    ASSERT_EQ(waited.status, 0) << waited.out << "\nrunner: " << runnerErrors();
  }

  // The element read-app lists in `window` with this identifier, or null.
  nlohmann::json listedElement(const std::string& bundle,
                               const std::string& window,
                               const std::string& identifier) {
    const nlohmann::json read = replyTo({"read-app", bundle, window});
    for (const nlohmann::json& e :
         read.value("elements", nlohmann::json::array())) {
      if (e.value("identifier", "") == identifier) return e;
    }
    return nullptr;
  }

  // Quit, and the runner's exit with status 0 within ten seconds.
  void quitAndExit() {
    EXPECT_EQ(replyTo({"quit"})["ok"], true);
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
    runner_ = -1;
  }

  // What the taps in the event log so far reached, by identifier
  // ("<nothing>" for a tap that reached no node).
  std::vector<std::string> tapHits() const {
    std::vector<std::string> hits;
    std::istringstream lines(slurp(events_));
    std::string line;
    while (std::getline(lines, line)) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_object() || event.value("event", "") != "tap") continue;
      hits.push_back(event["hit"].is_object()
                         ? event["hit"].value("identifier", "")
                         : "<nothing>");
    }
    return hits;
  }

  TempDir dir_;
  const std::string socket_;
  const std::string events_;   // for "--events"
  const std::string errPath_;  // the runner's standard error
  pid_t runner_ = -1;
  // The runner startRunner started, while runner_ is its pid.
  std::unique_ptr<RunnerChild> child_;
};

}  // namespace pelmot::testing
