// The alert commands through the real programs: the runner serving the demo
// scene on a socket, driven by the command-line client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

nlohmann::json replyOf(const Outcome& outcome) {
  return nlohmann::json::parse(outcome.out, nullptr,
                               /*allow_exceptions=*/false);
}

class AlertEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    socket_ = dir_.path() + "/runner.sock";
    errPath_ = dir_.path() + "/runner.err";
    int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    runner_ = pelmot::testing::spawnProgram(
        {PELMOT_RUNNER_BIN, "--scene", PELMOT_SOURCE_DIR "/scenes/demo.json",
         "--socket", socket_},
        cleanEnvironment(), -1, errFd);
    close(errFd);
    ASSERT_GT(runner_, 0) << "cannot start " << PELMOT_RUNNER_BIN;
  }

  void TearDown() override {
    // A runner left over by a failed test is stopped here.
    if (runner_ > 0) {
      kill(runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
  }

  // Runs the client with `args` against the runner's socket.
  Outcome client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PELMOT_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return pelmot::testing::runProgram(argv, cleanEnvironment(), dir_.path());
  }

  std::string runnerErrors() const { return slurp(errPath_); }

  pelmot::testing::TempDir dir_{"pelmot-e2e"};
  std::string socket_;
  std::string errPath_;
  pid_t runner_ = -1;
};

TEST_F(AlertEndToEnd, ReadTapAllowReadAgainQuit) {
  Outcome waited = client({"wait"});
  ASSERT_EQ(waited.status, 0) << waited.out << "\nrunner: " << runnerErrors();

  Outcome before = client({"read"});
  ASSERT_EQ(before.status, 0) << before.out;
  nlohmann::json alert = replyOf(before)["alert"];
  ASSERT_TRUE(alert.is_object()) << before.out;
  std::vector<std::string> labels;
  for (const auto& button : alert["buttons"])
    labels.push_back(button.value("label", ""));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Allow"), labels.end())
      << before.out;

  Outcome tapped = client({"tap", "0", "Allow"});
  EXPECT_EQ(tapped.status, 0) << tapped.out;
  EXPECT_EQ(replyOf(tapped)["tapped"], "Allow") << tapped.out;

  Outcome after = client({"read"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_TRUE(replyOf(after)["alert"].is_null()) << after.out;

  Outcome quit = client({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.out;
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
  EXPECT_FALSE(fs::exists(socket_));
}

}  // namespace
