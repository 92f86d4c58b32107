// Faults through the real programs: the runner serving the demo with
// --chaos or --faults, driven by the client; a bad schedule or seed refused
// with the path of what is wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace {

using nlohmann::json;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::runProgram;
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

// A walk through the demo that meets every kind of call: reads, taps of
// alerts and sheets, the form, the tabs, typing and swipes.
const std::vector<std::vector<std::string>> kWalk = {
    {"read"},
    {"tap", "0", "Allow"},
    {"read-app", "com.example.shop", "0,0,390,844"},
    {"type-app", "com.example.shop", "0,0,390,844", "0", "Email",
     "ada@example.org"},
    {"tap-app", "com.example.shop", "0,0,390,844", "0", "Sign in"},
    {"read-sheet", "com.example.shop"},
    {"tap-sheet", "com.example.shop", "0", "Not Now"},
    {"tap", "0", "OK"},
    {"tap-app", "com.example.shop", "0,0,390,844", "0", "Browse"},
    {"swipe-app", "com.example.browser", "0,0,390,844", "0", "900"},
    {"read", "com.example.shop,com.example.browser"},
    {"type-app", "com.example.browser", "0,0,390,844", "0", "Address"},
    {"read-app", "com.example.browser", "0,0,390,844"},
};

class ChaosEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  // The replies of the walk (without the milliseconds of "ms" and of the
  // marks, which count real work too in fast mode) and
  // every event the runner's device recorded.
  std::vector<json> walk(const std::string& chaos) {
    std::remove(events_.c_str());
    startRunner({"--fast", "--chaos", chaos, "--events", events_});
    std::vector<json> seen;
    Outcome waited = client({"wait"});
    EXPECT_EQ(waited.status, 0) << waited.out << runnerErrors();
    for (int round = 0; round < 3; ++round) {
      for (const auto& command : kWalk) {
        Outcome outcome = client(command);
        json reply = json::parse(outcome.out, nullptr, false);
        EXPECT_TRUE(reply.is_object()) << outcome.out;
        if (reply.is_object()) {
          reply.erase("ms");
          // Marks keep their steps; their milliseconds count real work.
          if (reply.contains("marks") && reply["marks"].is_array()) {
            for (auto& mark : reply["marks"]) {
              std::string text = mark.get<std::string>();
              mark = text.substr(0, text.rfind(' '));
            }
          }
        }
        // A job that gave up runs on to its next step; a host waits for
        // it before the next command, or that one could find it busy.
        if (reply.is_object() && reply.value("gave_up", false)) {
          for (int i = 0; i < 200; ++i) {
            const json ping = json::parse(client({"ping"}).out, nullptr, false);
            if (!ping.is_object() || !ping.contains("busy")) break;
          }
        }
        seen.push_back(reply);
      }
    }
    client({"quit"});
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
    runner_ = -1;
    std::istringstream lines(slurp(events_));
    for (std::string line; std::getline(lines, line);) {
      json event = json::parse(line, nullptr, false);
      // The device time counts real work between commands in fast mode, and
      // the command numbers count the pings that wait out a job given up:
      // every line has both where it can, neither is the same from run to
      // run.
      EXPECT_TRUE(event.is_object() && event.contains("t")) << line;
      if (event.is_object()) {
        event.erase("t");
        const bool run = event.value("event", "") == "run";
        EXPECT_EQ(event.contains("seq"), !run) << line;
        event.erase("seq");
      }
      seen.push_back(event);
    }
    return seen;
  }
};

TEST_F(ChaosEndToEnd, SameSeedGivesTheSameFaultsAndReplies) {
  const std::vector<json> first = walk("77,0.3");
  const std::vector<json> again = walk("77,0.3");
  EXPECT_EQ(first, again);
  for (std::size_t i = 0; i < first.size() && i < again.size(); ++i) {
    if (first[i] != again[i]) {
      ADD_FAILURE() << "first difference at " << i << ":\n"
                    << first[i].dump() << "\n"
                    << again[i].dump();
      break;
    }
  }
  int faults = 0;
  for (const json& item : first) {
    if (item.is_object() && item.value("event", "") == "fault") {
      ++faults;
      EXPECT_EQ(item["chaos"], 77) << item.dump();
    }
  }
  EXPECT_GT(faults, 5);
  // The typed address never reaches the event log.
  for (const json& item : first) {
    EXPECT_EQ(item.dump().find("ada@example"), std::string::npos)
        << item.dump();
  }
  EXPECT_NE(walk("78,0.3"), first);
}

class FaultsEndToEnd : public pelmot::testing::RunnerProcessTest {};

TEST_F(FaultsEndToEnd, ScheduleFromAFileActsAndIsLogged) {
  const std::string file = dir_.path() + "/faults.json";
  std::ofstream(file) << R"({"faults": [
      {"on": "tap", "call": 1, "lose": true},
      {"on": "snapshot", "app": "com.example.shop", "call": 1,
       "fail": "Timed out"}]})";
  startRunner({"--faults", file, "--events", events_});
  ASSERT_EQ(client({"wait"}).status, 0) << runnerErrors();
  // The first tap is lost: the alert is still there.
  EXPECT_EQ(client({"tap", "0", "Allow"}).status, 0);
  Outcome read = client({"read"});
  EXPECT_TRUE(json::parse(read.out, nullptr, false)["alert"].is_object())
      << read.out;
  EXPECT_EQ(client({"tap", "0", "Allow"}).status, 0);
  Outcome app = client({"read-app", "com.example.shop", "0,0,390,844"});
  EXPECT_EQ(json::parse(app.out, nullptr, false)["error"],
            "the app could not be read")
      << app.out;
  client({"quit"});
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
  std::vector<json> faults;
  std::istringstream lines(slurp(events_));
  for (std::string line; std::getline(lines, line);) {
    json event = json::parse(line, nullptr, false);
    // Each line has the device time; the numbers of the commands that met
    // the faults are those of the client's calls (the wait's ping is 1).
    EXPECT_TRUE(event["t"].is_number()) << line;
    event.erase("t");
    if (event.value("event", "") == "fault") faults.push_back(event);
  }
  EXPECT_EQ(faults, (std::vector<json>{
                        json::parse(R"({"event": "fault", "on": "tap",
                          "app": "com.apple.springboard", "call": 1,
                          "did": "lose", "rule": 0, "seq": 2})"),
                        json::parse(R"({"event": "fault", "on": "snapshot",
                          "app": "com.example.shop", "call": 1, "did": "fail",
                          "rule": 1, "description": "Timed out",
                          "seq": 5})")}));
}

// "-" reads the scene, or the schedule, from standard input.
TEST_F(FaultsEndToEnd, SceneOrScheduleFromStandardInput) {
  const std::string input = dir_.path() + "/input.json";
  std::ofstream(input) << R"({"faults": [
      {"on": "tap", "call": 1, "lose": true}]})";
  startRunner({"--faults", "-", "--events", events_}, cleanEnvironment(),
              input);
  ASSERT_EQ(client({"wait"}).status, 0) << runnerErrors();
  EXPECT_EQ(client({"tap", "0", "Allow"}).status, 0);
  EXPECT_TRUE(replyTo({"read"})["alert"].is_object());
  client({"quit"});
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();

  std::ofstream(input, std::ios::trunc) << R"({"apps": [
      {"bundle": "com.example.piped", "tree": [
        {"type": "button", "label": "Piped", "frame": [10, 10, 80, 40]}]}]})";
  startRunner({"--scene", "-"}, cleanEnvironment(), input);
  ASSERT_EQ(client({"wait"}).status, 0) << runnerErrors();
  const json app = replyTo({"read-app", "com.example.piped", "0,0,390,844"});
  EXPECT_EQ(app["elements"][0]["label"], "Piped") << app;
  client({"quit"});
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
}

TEST_F(FaultsEndToEnd, BadScheduleOrSeedIsRefusedWithItsPath) {
  const std::string file = dir_.path() + "/faults.json";
  struct Case {
    std::string schedule;  // written to the file; empty: none
    std::vector<std::string> args;
    std::string error;  // the whole line on standard error, file as FILE
  };
  const std::vector<Case> cases = {
      {R"({"faults": [{"on": "tapp", "lose": true}]})",
       {"--faults", file},
       "pelmot-runner: FILE: /faults/0/on: expected snapshot, tap, drag, "
       "key, text or state, got \"tapp\"\n"},
      {R"({"faults": [{"on": "tap", "app": "com.nope", "lose": true}]})",
       {"--faults", file},
       "pelmot-runner: FILE: /faults/0/app: no app \"com.nope\" in the "
       "scene\n"},
      {"",
       {"--chaos", "12,2"},
       "pelmot-runner: --chaos takes SEED[,RATE]: a decimal seed and a rate "
       "from 0 to 1, got '12,2' (see pelmot-runner --help)\n"},
  };
  for (const Case& c : cases) {
    if (!c.schedule.empty()) std::ofstream(file) << c.schedule;
    std::vector<std::string> argv{PELMOT_RUNNER_BIN, "--socket", socket_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome outcome = runProgram(argv, cleanEnvironment(), dir_.path());
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    std::string expected = c.error;
    if (auto at = expected.find("FILE"); at != std::string::npos) {
      expected.replace(at, 4, file);
    }
    EXPECT_EQ(outcome.err, expected);
  }
}

}  // namespace
