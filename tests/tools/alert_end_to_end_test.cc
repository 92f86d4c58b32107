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
#include "tests/support/runner_process.h"

namespace {

namespace fs = std::filesystem;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

// Output that is not JSON gives a discarded value here instead of an exception from the parser.
nlohmann::json replyOf(const Outcome& outcome) {
  return nlohmann::json::parse(outcome.out, nullptr,
                               /*allow_exceptions=*/false);
}

class AlertEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  void SetUp() override {
    startRunner({"--scene", PELMOT_SOURCE_DIR "/scenes/demo.json"});
  }
};

TEST_F(AlertEndToEnd, ReadTapAllowReadAgainQuit) {
  // The runner has only just been started, so the client waits for it first. Without an answer no
  // later step can work, hence the fatal assertion.
  Outcome waited = client({"wait"});
  ASSERT_EQ(waited.status, 0) << waited.out << "\nrunner: " << runnerErrors();

  Outcome before = client({"read"});
  ASSERT_EQ(before.status, 0) << before.out;
  nlohmann::json alert = replyOf(before)["alert"];
  ASSERT_TRUE(alert.is_object()) << before.out;
  std::vector<std::string> labels;
  // A button without a label counts as an empty string, so it cannot make the loop throw.
  for (const auto& button : alert["buttons"])
    labels.push_back(button.value("label", ""));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Allow"), labels.end())
      << before.out;

  Outcome tapped = client({"tap", "0", "Allow"});
  EXPECT_EQ(tapped.status, 0) << tapped.out;
  EXPECT_EQ(replyOf(tapped)["tapped"], "Allow") << tapped.out;

  // The tap must have closed the alert: the second read still succeeds but now reports null.
  Outcome after = client({"read"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_TRUE(replyOf(after)["alert"].is_null()) << after.out;

  Outcome quit = client({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.out;
  // The runner must end by itself with status 0 within ten seconds of the quit command.
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  // The process has been waited for, so its id is no longer valid and must not be used again.
  runner_ = -1;
  // Checked only after the runner has ended, since removing the socket is part of its shutdown.
  EXPECT_FALSE(fs::exists(socket_));
}

}  // namespace
