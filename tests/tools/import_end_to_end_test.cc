// A captured screen through the real programs: imported with pelmot-scene,
// served by pelmot-runner, driven by the client. The capture lists a
// full-screen container and a status-bar window after the form's
// controls, as captures of real apps do.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace {

using nlohmann::json;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::runProgram;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

// Each test gets a fresh import and a runner of its own from SetUp, so the taps and typed text of
// one never show in the other. A test ends by sending quit and collecting the runner's exit status
// itself.
class ImportEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  ImportEndToEnd() : RunnerProcessTest("pelmot-import-e2e") {}

  void SetUp() override {
    const std::string scene = dir_.path() + "/join.json";
    const Outcome imported = runProgram(
        {PELMOT_SCENE_BIN, "import", "-o", scene,
         PELMOT_SOURCE_DIR "/tests/platform/data/captures/overlay.xml"},
        cleanEnvironment(), dir_.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    startRunner({"--scene", scene, "--events", events_});
    // A fatal assertion inside a helper returns only from that helper, so SetUp has to check for
    // it before it talks to a runner that may not be there.
    if (HasFatalFailure()) return;
    const Outcome waited = client({"wait"});
    ASSERT_EQ(waited.status, 0) << waited.out << "\nrunner: " << runnerErrors();
  }

  json reply(const std::vector<std::string>& args) {
    const Outcome outcome = client(args);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    json parsed = json::parse(outcome.out, nullptr, false);
    // "ms" varies from run to run; without it the tests can compare whole replies. Output that is
    // not JSON parses to a discarded value, which is no object, and so fails the caller's
    // comparison instead of throwing.
    if (parsed.is_object()) parsed.erase("ms");
    return parsed;
  }
};

TEST_F(ImportEndToEnd, TapReachesTheControlUnderTheLaterContainer) {
  EXPECT_EQ(
      reply({"tap-app", "com.example.join", "0,0,390,844", "0", "Sign up"}),
      json::parse(R"({"ok":true,"tapped":"Sign up","via":"label"})"));
  EXPECT_EQ(reply({"tap-app", "com.example.join", "0,0,390,844", "0", "Back"}),
            json::parse(R"({"ok":true,"tapped":"Back","via":"label"})"));
  // The replies only repeat the labels asked for; the recorded hits show which control took each
  // tap, in order: label "Sign up" landed on "signUp".
  EXPECT_EQ(tapHits(), (std::vector<std::string>{"signUp", "Back"}));
  EXPECT_EQ(reply({"quit"})["ok"], true);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  // The process has been waited for, so its pid must not be signalled or waited for again.
  runner_ = -1;
}

TEST_F(ImportEndToEnd, TypingIntoTheImportedFormSucceeds) {
  // "holds" is the length of the field's text afterwards: 15 characters here, 13 for "correct
  // horse" with its space.
  EXPECT_EQ(reply({"type-app", "com.example.join", "0,0,390,844", "0", "Email",
                   "ada@example.com"}),
            json::parse(R"({"ok":true,"typed":"Email","cleared":0,
                            "keyboard":"down","holds":15})"));
  EXPECT_EQ(reply({"type-app", "com.example.join", "0,0,390,844", "0",
                   "Password", "correct horse"}),
            json::parse(R"({"ok":true,"typed":"Password","cleared":0,
                            "keyboard":"down","holds":13})"));
  const json read = reply({"read-app", "com.example.join", "0,0,390,844"});
  // Without this flag a read that lacks the email field would pass, as the loop would check
  // nothing.
  bool found = false;
  for (const json& element : read["elements"]) {
    if (element.value("identifier", "") == "email") {
      EXPECT_EQ(element["value"], "ada@example.com");
      found = true;
    }
  }
  EXPECT_TRUE(found) << read.dump();
  // The test sends no tap command, so this first hit comes from type-app tapping the field.
  EXPECT_EQ(tapHits().front(), "email");
  EXPECT_EQ(reply({"quit"})["ok"], true);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
}

}  // namespace
