/*
 * Checks how fault rules are read and how the faults for a call are chosen, for the most part with
 * no device. Rule text, alone or inside a scene or a fault file, comes out as a list of rules or
 * as one message with the source, the JSON path and what was expected. FaultSchedule and
 * ChaosSource then answer faultsFor() for one SeenCall at a time. Their answers depend on the
 * calls before, through counts or the place in a run of drawn numbers, so each run here feeds a
 * new source its calls in order.
 */
#include "platform/sim/faults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "platform/sim/scene.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// A fragment without outer braces. Rules that name an installed app use com.x; com.y is left out
// so that the cases naming it are refused.
constexpr char kApps[] =
    R"("apps": [{"bundle": "com.example.shop"}, {"bundle": "com.x"}])";

// `faults` is pasted in as it is, so a case can put an object where the list belongs.
std::string sceneWith(const std::string& faults) {
  return std::string("{") + kApps + R"(, "faults": )" + faults + "}";
}

// One bad value for "faults" and the one message it must give from both a scene and a fault file.
// The message starts at the path, since the two put different source names before it.
struct BadRules {
  const char* what;
  std::string faults;
  std::string message;  // after "<test scene>: "
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadRules. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const BadRules& rules, std::ostream* out) { *out << rules.what; }

// Both TEST_P bodies below use this fixture, so each case runs once through a scene and once
// through a fault file.
class BadRulesTest : public ::testing::TestWithParam<BadRules> {};

// The apps in the scene are valid, so the error must come from the rules. The whole message is
// compared, source name and path included.
TEST_P(BadRulesTest, SceneNamesFilePathAndExpectation) {
  auto device = SimDevice::fromJson(sceneWith(GetParam().faults), ".",
                                    "<test scene>", ClockMode::kVirtual);
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message, "<test scene>: " + GetParam().message);
}

TEST_P(BadRulesTest, FaultFileNamesTheSamePaths) {
  auto rules =
      parseFaultFile(R"({"faults": )" + GetParam().faults + "}", "f.json");
  // A file does not know the scene's apps; only the rules are checked.
  if (GetParam().message.find("in the scene") != std::string::npos) {
    // The cases for apps that are not installed are told by the words "in the scene" in their
    // message. A new message with these words would be expected to read without error from a file.
    EXPECT_OK(rules);
    return;
  }
  ASSERT_FALSE(rules.ok());
  std::string message = GetParam().message;
  // rfind from position 0 matches just at the very start. The prefix is 14 characters long: 12 for
  // the name in angle brackets and 2 for ": ".
  if (message.rfind("<test scene>: ", 0) == 0) message = message.substr(14);
  EXPECT_EQ(rules.error().message, "f.json: " + message);
}

// A path leads to the key at fault, with list positions from 0: in "lose on a snapshot" the first
// rule is valid, so the error is at /faults/1/lose. When a key is missing, the path stops at the
// rule. Numbers are tried just past their limits: 0 where "call" starts at 1, and 5 where "state"
// ends at 4. "until" must be strictly later than "from", so 5 with 5 is refused as an empty
// window.
INSTANTIATE_TEST_SUITE_P(
    Rules, BadRulesTest,
    ::testing::Values(
        BadRules{"not a list", R"({"on": "tap"})",
                 "/faults: expected a list of rules, got an object"},
        BadRules{"not an object", R"([3])",
                 "/faults/0: expected a rule (an object), got 3"},
        BadRules{"no operation", R"([{"fail": true}])",
                 "/faults/0: a rule needs \"on\": snapshot, tap, drag, key, "
                 "text or state"},
        BadRules{"unknown operation", R"([{"on": "tapp", "lose": true}])",
                 "/faults/0/on: expected snapshot, tap, drag, key, text or "
                 "state, got \"tapp\""},
        BadRules{"unknown key", R"([{"on": "tap", "lose": true, "cal": 2}])",
                 "/faults/0/cal: unknown key \"cal\""},
        BadRules{"nothing to do", R"([{"on": "tap", "call": 2}])",
                 "/faults/0: a rule needs one of \"fail\", \"delay\", "
                 "\"lose\", \"unfocus\", \"keep\", \"show\" or \"state\""},
        BadRules{"two things to do",
                 R"([{"on": "tap", "lose": true, "delay": 1}])",
                 "/faults/0/lose: a rule does one thing; this one already "
                 "has \"delay\""},
        BadRules{"lose on a snapshot",
                 R"([{"on": "key", "lose": true}, {"on": "snapshot",
                     "lose": true}])",
                 "/faults/1/lose: \"lose\" applies to tap, drag, key and "
                 "text, not to snapshot"},
        BadRules{"keep on a key", R"([{"on": "key", "keep": 2}])",
                 "/faults/0/keep: \"keep\" applies to text, not to key"},
        BadRules{"fail on a state read", R"([{"on": "state", "fail": true}])",
                 "/faults/0/fail: \"fail\" applies to snapshot, tap, drag, "
                 "key and text, not to state"},
        BadRules{"call zero", R"([{"on": "tap", "call": 0, "lose": true}])",
                 "/faults/0/call: expected an integer from 1 to "
                 "1000000000000, got 0"},
        BadRules{"every negative",
                 R"([{"on": "tap", "every": -2, "lose": true}])",
                 "/faults/0/every: expected an integer from 1 to "
                 "1000000000000, got -2"},
        BadRules{"call and every",
                 R"([{"on": "tap", "call": 1, "every": 2, "lose": true}])",
                 "/faults/0/every: a rule takes \"call\" or \"every\", not "
                 "both"},
        BadRules{"until before from",
                 R"([{"on": "tap", "from": 5, "until": 3, "lose": true}])",
                 "/faults/0/until: expected a time after \"from\" (5), got "
                 "3"},
        BadRules{"until equal to from: an empty window",
                 R"([{"on": "tap", "from": 5, "until": 5, "lose": true}])",
                 "/faults/0/until: expected a time after \"from\" (5), got "
                 "5"},
        BadRules{"negative delay", R"([{"on": "snapshot", "delay": -1}])",
                 "/faults/0/delay: expected a number of seconds from 0 to "
                 "10000000, got -1"},
        BadRules{"fail false", R"([{"on": "tap", "fail": false}])",
                 "/faults/0/fail: expected true or the issue's description, "
                 "got false"},
        BadRules{"lose false", R"([{"on": "tap", "lose": false}])",
                 "/faults/0/lose: expected true, got false"},
        BadRules{"state out of range", R"([{"on": "tap", "state": 5}])",
                 "/faults/0/state: expected an integer from 0 to 4, got 5"},
        BadRules{"in without a place",
                 R"([{"on": "tap", "lose": true, "in": "com.x"}])",
                 "/faults/0/in: \"in\" goes with \"show\", \"state\" or "
                 "\"unfocus\""},
        BadRules{"empty app", R"([{"on": "tap", "app": "", "lose": true}])",
                 "/faults/0/app: expected a bundle identifier, got \"\""},
        BadRules{"bad node",
                 R"([{"on": "tap", "show": {"type": "alert", "children": [
                     {"type": "buton"}]}}])",
                 "/faults/0/show/children/0/type: expected a known element "
                 "type name or a number 1 to 82, got \"buton\""},
        BadRules{"app not installed",
                 R"([{"on": "tap", "app": "com.y", "lose": true}])",
                 "/faults/0/app: no app \"com.y\" in the scene"},
        BadRules{"in not installed",
                 R"([{"on": "tap", "state": 1, "in": "com.y"}])",
                 "/faults/0/in: no app \"com.y\" in the scene"}),
    ::pelmot::testing::NamedByWhat());

TEST(FaultRules, EveryKindReadsBack) {
  // Each of the seven kinds appears, "fail" twice: once as true and once with a text. The windows
  // and counts are spread over the rules so that their fields are read back as well.
  auto rules = parseFaultRules(json::parse(R"([
        {"on": "snapshot", "app": "com.x", "call": 3, "fail": true},
        {"on": "tap", "every": 2, "fail": "Tap refused"},
        {"on": "drag", "from": 1.5, "until": 4, "delay": 2.5},
        {"on": "key", "lose": true},
        {"on": "text", "keep": 4},
        {"on": "state", "unfocus": true, "in": "com.x"},
        {"on": "tap", "call": 2.0, "show": {"type": "alert", "identifier": "a"}},
        {"on": "snapshot", "state": 1}])"),
                               "f", "/faults");
  ASSERT_OK(rules);
  ASSERT_EQ(rules->size(), 8u);
  const auto& r = *rules;
  EXPECT_EQ(r[0].on, FaultCall::kSnapshot);
  EXPECT_EQ(r[0].app, "com.x");
  EXPECT_EQ(r[0].call, 3u);
  EXPECT_EQ(r[0].fault.kind, FaultKind::kFail);
  // "fail": true carries no text, so the description stays empty, and the wording of the issue is
  // left to whoever applies the fault.
  EXPECT_EQ(r[0].fault.description, "");
  EXPECT_EQ(r[1].every, 2u);
  EXPECT_EQ(r[1].fault.description, "Tap refused");
  EXPECT_EQ(r[2].from, 1.5);
  EXPECT_EQ(r[2].until, 4.0);
  EXPECT_EQ(r[2].fault.seconds, 2.5);
  EXPECT_EQ(r[3].fault.kind, FaultKind::kLose);
  EXPECT_EQ(r[4].fault.keep, 4u);
  EXPECT_EQ(r[5].fault.kind, FaultKind::kUnfocus);
  EXPECT_EQ(r[5].fault.in, "com.x");
  // The rule says 2.0: a number with a decimal point is taken as a count when its value is whole.
  EXPECT_EQ(r[6].call, 2u);
  EXPECT_EQ(r[6].fault.node["identifier"], "a");
  // The number is the value of the state: 1 reads as kNotRunning and, in the next test, 3 as
  // kRunningBackground.
  EXPECT_EQ(r[7].fault.state, AppState::kNotRunning);
}

TEST(FaultRules, NumbersMadeInCodeReadAsFromText) {
  // nlohmann gives a positive integer read from text an unsigned type, and
  // one made in code a signed type: both are counts.
  const json made = {{{"on", "tap"}, {"call", 2}, {"lose", true}},
                     {{"on", "text"}, {"keep", 0}},
                     {{"on", "snapshot"}, {"state", 3}}};
  auto rules = parseFaultRules(made, "f", "/faults");
  ASSERT_OK(rules);
  EXPECT_EQ((*rules)[0].call, 2u);
  // 0 is a valid number to keep, unlike for "call" and "every", which start at 1.
  EXPECT_EQ((*rules)[1].fault.keep, 0u);
  EXPECT_EQ((*rules)[2].fault.state, AppState::kRunningBackground);
  // The outer braces make a list of one and the inner ones an object, as nlohmann takes a braced
  // list of pairs that each begin with a string for an object. The message is worded as for a
  // negative number read from text.
  const json negative = {{{"on", "tap"}, {"every", -1}, {"lose", true}}};
  EXPECT_EQ(parseFaultRules(negative, "f", "/faults").error().message,
            "f: /faults/0/every: expected an integer from 1 to "
            "1000000000000, got -1");
}

TEST(FaultRules, FaultFileAndSceneKeyGiveTheSameRules) {
  const std::string list = R"([{"on": "tap", "call": 2, "lose": true}])";
  // A file may carry "$schema" beside "faults", though other unknown keys, such as "apps" in the
  // next test, are refused.
  auto fromFile = parseFaultFile(
      R"({"$schema": "scene.schema.json", "faults": )" + list + "}", "f");
  ASSERT_OK(fromFile);
  auto device = testing::deviceFor(sceneWith(list));
  ASSERT_TRUE(device);
  ASSERT_EQ(device->faultRules().size(), 1u);
  // The call number and the kind are compared, the two things that this rule sets beyond its
  // operation.
  EXPECT_EQ((*fromFile)[0].call, device->faultRules()[0].call);
  EXPECT_EQ((*fromFile)[0].fault.kind, device->faultRules()[0].fault.kind);
}

TEST(FaultRules, FaultFileErrors) {
  // When the top level itself is wrong there is no path, and the expectation follows the file's
  // name directly.
  EXPECT_EQ(parseFaultFile("[]", "f").error().message,
            "f: expected an object with \"faults\", got a list of 0 items");
  EXPECT_EQ(parseFaultFile("{}", "f").error().message,
            "f: a fault file needs \"faults\", the list of rules");
  EXPECT_EQ(
      parseFaultFile(R"({"faults": [], "apps": []})", "f").error().message,
      "f: /apps: unknown key \"apps\"");
  // nlohmann by itself would keep one of two equal keys without a word, and the rule would then
  // apply to an operation chosen by chance of order. The message gives the path of the repeated
  // key.
  EXPECT_EQ(parseFaultFile(R"({"faults": [{"on": "tap", "on": "key",
                 "lose": true}]})",
                           "f")
                .error()
                .message,
            "f: /faults/0/on: given twice");
  // rfind gives 0 here just when the message starts with this text. What follows it is left open,
  // so the test does not hang on the exact wording of the cause.
  EXPECT_EQ(
      parseFaultFile("{", "f").error().message.rfind("f: not valid JSON: ", 0),
      0u);
  EXPECT_EQ(readFaultFile("/nonexistent/f.json")
                .error()
                .message.rfind("/nonexistent/f.json: cannot be read: ", 0),
            0u);
  // A directory has a message of its own: on some systems it opens like a file and fails only when
  // read. The macro is a string literal that the compiler joins to the one beside it.
  EXPECT_EQ(readFaultFile(PELMOT_SOURCE_DIR "/scenes").error().message,
            PELMOT_SOURCE_DIR "/scenes: is a directory, not a fault file");
}

// Which of `calls` a lone rule hits, by their numbers from 1.
std::vector<int> hitsOf(const std::string& rule,
                        const std::vector<SeenCall>& calls) {
  auto rules = parseFaultRules(json::parse("[" + rule + "]"), "f", "/faults");
  EXPECT_OK(rules);
  // EXPECT_OK lets the function go on, so this return keeps a refused rule from being read below.
  // The case then fails on its hits as well, unless it expects none.
  if (!rules.ok()) return {};
  // One schedule serves the whole run, because its counts must carry over from call to call. Each
  // case gets a new one, so no count leaks into the next.
  FaultSchedule schedule(*rules);
  std::vector<int> hits;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Calls are handed over even where no hit is expected, since they may still move the rule's
    // count. Asking twice for one call would count it twice.
    if (!schedule.faultsFor(calls[i]).empty()) {
      hits.push_back(static_cast<int>(i + 1));
    }
  }
  return hits;
}

TEST(FaultSchedule, RulesCountTheCallsTheyApplyTo) {
  auto tap = [](const char* app, double t) {
    return SeenCall{FaultCall::kTap, app, t};
  };
  auto snapshot = [](const char* app, double t) {
    return SeenCall{FaultCall::kSnapshot, app, t};
  };
  // By their numbers from 1, the taps are 1, 3, 4, 6, 7 and 8, those of app "a" are 1, 4, 6 and 8,
  // and the snapshots are 2 and 5. The second value is the time in seconds.
  const std::vector<SeenCall> calls = {
      tap("a", 0),      snapshot("a", 1), tap("b", 2), tap("a", 3),
      snapshot("b", 4), tap("a", 5),      tap("b", 6), tap("a", 7)};
  struct Case {
    std::string rule;
    std::vector<int> hits;
  };
  // A rule counts just the calls that match its operation, app and window. Every second tap is 3,
  // 6 and 8, but with app "a" it is 4 and 8. The window includes "from" and leaves out "until":
  // from 2 until 6 takes the taps at 2, 3 and 5 seconds, not the one at 6. Until 3, the taps at 0
  // and 2 seconds count, so the second of them is call 3.
  const std::vector<Case> cases = {
      {R"({"on": "tap", "lose": true})", {1, 3, 4, 6, 7, 8}},
      {R"({"on": "tap", "call": 2, "lose": true})", {3}},
      {R"({"on": "tap", "app": "a", "call": 2, "lose": true})", {4}},
      {R"({"on": "tap", "every": 2, "lose": true})", {3, 6, 8}},
      {R"({"on": "tap", "app": "a", "every": 2, "lose": true})", {4, 8}},
      {R"({"on": "snapshot", "fail": true})", {2, 5}},
      // The window bounds which calls count: the first tap from 3 s on.
      {R"({"on": "tap", "from": 3, "call": 1, "lose": true})", {4}},
      {R"({"on": "tap", "from": 2, "until": 6, "lose": true})", {3, 4, 6}},
      {R"({"on": "tap", "until": 3, "every": 2, "lose": true})", {3}},
      {R"({"on": "drag", "lose": true})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hitsOf(c.rule, calls), c.hits) << c.rule;
  }
}

TEST(FaultSchedule, ChosenFaultsNameTheirRuleAndCount) {
  auto rules = parseFaultRules(json::parse(R"([
      {"on": "tap", "delay": 1},
      {"on": "tap", "every": 2, "lose": true}])"),
                               "f", "/faults");
  ASSERT_OK(rules);
  FaultSchedule schedule(*rules);
  // The first tap meets just the delay, as "every": 2 waits for the second. That one meets both
  // rules, and the faults come back in the order of the list.
  EXPECT_EQ(schedule.faultsFor({FaultCall::kTap, "a", 0}).size(), 1u);
  const auto second = schedule.faultsFor({FaultCall::kTap, "a", 0});
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].fault.kind, FaultKind::kDelay);
  // `by` holds the rule's position in the list, from 0. The extra parentheses keep the comma
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(second[0].by, (json{{"rule", 0}}));
  EXPECT_EQ(second[0].count, 2u);
  EXPECT_EQ(second[1].fault.kind, FaultKind::kLose);
  EXPECT_EQ(second[1].by, (json{{"rule", 1}}));
}

// What a chaos source draws for a fixed run of calls, as text.
std::vector<std::string> chaosDraws(std::uint64_t seed, double rate,
                                    int calls) {
  // A new source for each run, so that it starts from the seed again. Two runs can then be
  // compared call by call.
  ChaosSource chaos(seed, rate, Rect{0, 0, 390, 844});
  std::vector<std::string> out;
  for (int i = 0; i < calls; ++i) {
    SeenCall call;
    // The call is made from i alone: operations take turns, and the app and its state change at
    // steps of 3 and 5. Two runs can thus differ just through the seed and the rate.
    call.call = static_cast<FaultCall>(i % kFaultCalls);
    call.app = i % 3 == 0 ? "com.apple.springboard" : "com.example.shop";
    call.characters = call.call == FaultCall::kText ? 12 : 0;
    call.appState = i % 5 == 0 ? AppState::kRunningBackground
                               : AppState::kRunningForeground;
    for (const auto& chosen : chaos.faultsFor(call)) {
      const Fault& f = chosen.fault;
      // Each fault becomes one line with the details of what was drawn. The call's number comes
      // first, so the same fault on two calls gives two different lines.
      out.push_back(
          std::to_string(i) + " " + std::string(faultKindName(f.kind)) + " " +
          std::to_string(f.seconds) + " " + std::to_string(f.keep) + " " +
          std::to_string(static_cast<int>(f.state)) + " " + f.node.dump() +
          " " + f.in.value_or("-") + " " + chosen.by.dump());
    }
  }
  return out;
}

TEST(ChaosSource, SameSeedSameFaults) {
  EXPECT_EQ(chaosDraws(42, 0.3, 600), chaosDraws(42, 0.3, 600));
  EXPECT_NE(chaosDraws(42, 0.3, 600), chaosDraws(43, 0.3, 600));
  EXPECT_TRUE(chaosDraws(42, 0, 600).empty());
  // At rate 1 each call meets exactly one fault, so 600 calls give 600 lines.
  EXPECT_EQ(chaosDraws(42, 1, 600).size(), 600u);
  // The rate is what share of calls meet a fault.
  const auto some = chaosDraws(7, 0.1, 6000).size();
  // 6000 calls at a rate of 0.1 should give about 600 faults. The bounds allow 150 either way,
  // more than six standard deviations (about 23 each), so a change in the draws should stay inside
  // them if the rate holds.
  EXPECT_GT(some, 450u);
  EXPECT_LT(some, 750u);
}

TEST(ChaosSource, AHigherRateOnlyAddsFaults) {
  // Each call draws the same numbers whether or not the calls before it
  // met a fault: with one seed, every fault drawn at a lower rate is drawn
  // at a higher one for the same call, the same in every detail.
  const auto fewer = chaosDraws(42, 0.2, 600);
  const auto more = chaosDraws(42, 0.6, 600);
  // With no faults at the lower rate, the loop below would pass without checking anything.
  ASSERT_FALSE(fewer.empty());
  EXPECT_GT(more.size(), fewer.size());
  // Lines start with the call's number, so finding one in this set means the same fault on the
  // same call. Order does not matter.
  const std::set<std::string> drawn(more.begin(), more.end());
  for (const std::string& fault : fewer) {
    EXPECT_TRUE(drawn.count(fault)) << fault;
  }
}

TEST(ChaosSource, DrawsEveryKindWhereItApplies) {
  // A rate of 1 makes each of the 3000 calls yield a fault. That many are needed for the last
  // check, which wants each applicable kind to turn up under each operation.
  ChaosSource chaos(1, 1, Rect{0, 0, 390, 844});
  std::map<FaultCall, std::set<FaultKind>> seen;
  for (int i = 0; i < 3000; ++i) {
    SeenCall call;
    call.call = static_cast<FaultCall>(i % kFaultCalls);
    call.app = i % 4 == 0 ? "com.apple.springboard" : "com.example.shop";
    call.characters = 5;
    // An app that is not running gives the state fault its other direction, which is bringing the
    // app back to the foreground.
    call.appState =
        i % 7 == 0 ? AppState::kNotRunning : AppState::kRunningForeground;
    for (const auto& chosen : chaos.faultsFor(call)) {
      const Fault& f = chosen.fault;
      EXPECT_TRUE(faultApplies(f.kind, call.call));
      seen[call.call].insert(f.kind);
      if (f.kind == FaultKind::kDelay) {
        EXPECT_GE(f.seconds, 0.1);
        EXPECT_LE(f.seconds, ChaosSource::kLongestDelay);
      }
      if (f.kind == FaultKind::kKeep) {
        // The call has 5 characters, so 0 to 4 may be kept; keeping all 5 would be no fault.
        EXPECT_LT(f.keep, 5u);
      }
      if (f.kind == FaultKind::kState) {
        // The home screen never quits; an app that left comes back.
        EXPECT_NE(call.app, "com.apple.springboard");
        // Compares two truths, which checks both directions: an app in the foreground is sent to
        // some other state, and an app in another state is sent to the foreground.
        EXPECT_EQ(f.state == AppState::kRunningForeground,
                  call.appState != AppState::kRunningForeground);
      }
      if (f.kind == FaultKind::kShow) {
        // Whatever chaos shows can be dismissed.
        EXPECT_OK(parseNode(f.node, "chaos"));
        // Again both directions: an alert is shown on the home screen, and a node of another type
        // is not.
        EXPECT_EQ(f.node["type"] == "alert",
                  f.in == std::optional<std::string>("com.apple.springboard"));
      }
    }
  }
  for (FaultCall call :
       {FaultCall::kSnapshot, FaultCall::kTap, FaultCall::kDrag,
        FaultCall::kKey, FaultCall::kText, FaultCall::kState}) {
    std::set<FaultKind> applicable;
    for (FaultKind kind :
         {FaultKind::kFail, FaultKind::kDelay, FaultKind::kLose,
          FaultKind::kUnfocus, FaultKind::kKeep, FaultKind::kShow,
          FaultKind::kState}) {
      if (faultApplies(kind, call)) applicable.insert(kind);
    }
    // Equal sets say two things: each kind that applies to the operation was drawn, and no other
    // was. A new kind or operation has to be added to the lists above to be checked.
    EXPECT_EQ(seen[call], applicable) << faultCallName(call);
  }
}

// Read for a platform without the device's effects, the rules that need
// them are refused where they say what to do; the others read as always.
TEST(FaultRules, OverAnyPlatformOnlyFailDelayAndLoseRead) {
  // The four refusals share this ending; what comes before it names the key and its path.
  const std::string others =
      "over this platform a rule does \"fail\", \"delay\" or \"lose\"";
  struct Case {
    std::string rule;
    std::string message;  // empty: it reads
  };
  const std::vector<Case> cases = {
      {R"({"on": "tap", "fail": true})", ""},
      {R"({"on": "snapshot", "delay": 1})", ""},
      {R"({"on": "drag", "lose": true})", ""},
      {R"({"on": "key", "unfocus": true})",
       "/faults/0/unfocus: \"unfocus\" needs the simulated device; " + others},
      {R"({"on": "text", "keep": 2})",
       "/faults/0/keep: \"keep\" needs the simulated device; " + others},
      {R"({"on": "tap", "show": {"type": "alert"}})",
       "/faults/0/show: \"show\" needs the simulated device; " + others},
      {R"({"on": "state", "state": 1, "in": "com.x"})",
       "/faults/0/state: \"state\" needs the simulated device; " + others},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string file = R"({"faults": [)" + c.rule + "]}";
    auto bare = parseFaultFile(file, "f.json", FaultReach::kAnyPlatform);
    EXPECT_EQ(bare.ok(), c.message.empty());
    if (!bare.ok()) {
      EXPECT_EQ(bare.error().message, "f.json: " + c.message);
    }
    // Read with the default reach, each of these rules is valid. The refusal above therefore comes
    // from the reach and not from a mistake in the rule.
    EXPECT_OK(parseFaultFile(file, "f.json"));
  }
}

TEST(ChaosSource, OverAnyPlatformDrawsOnlyWhatItCanApply) {
  // The rate is 1 here too, so 600 calls give enough draws for each of the three remaining kinds
  // to appear.
  ChaosSource chaos(3, 1, Rect{0, 0, 390, 844}, FaultReach::kAnyPlatform);
  std::set<FaultKind> seen;
  for (int i = 0; i < 600; ++i) {
    SeenCall call;
    call.call = static_cast<FaultCall>(i % kFaultCalls);
    call.app = "com.example.shop";
    call.characters = 5;
    for (const auto& chosen : chaos.faultsFor(call)) {
      // A narrower reach does not loosen the other limits: "fail" and "lose" still do not apply to
      // a state read, which is among the operations here.
      EXPECT_TRUE(faultApplies(chosen.fault.kind, call.call));
      seen.insert(chosen.fault.kind);
    }
  }
  // Checks both that no kind needing the device was drawn and that none of the other three is left
  // out.
  EXPECT_EQ(seen, (std::set<FaultKind>{FaultKind::kFail, FaultKind::kDelay,
                                       FaultKind::kLose}));
}

TEST(ChaosSetting, SeedAndRate) {
  struct Case {
    const char* text;
    // No seed means that the text must be refused; the rate is then not looked at.
    std::optional<std::uint64_t> seed;
    double rate;
  };
  // The form is a seed, or a seed and a rate with one comma and no space between them.
  // 18446744073709551615 is the largest 64-bit seed, and one more is refused rather than wrapped
  // round to 0. The rate may be 0 or 1 or lie between them. A sign before the seed, an empty rate
  // after the comma and "nan" are refused.
  const std::vector<Case> cases = {
      {"42", 42, ChaosSource::kDefaultRate},
      {"0,0.5", 0, 0.5},
      {"18446744073709551615,1", UINT64_MAX, 1},
      {"7,0", 7, 0},
      {"18446744073709551616", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"-1", std::nullopt, 0},
      {"+1", std::nullopt, 0},
      {"1,", std::nullopt, 0},
      {"1,1.5", std::nullopt, 0},
      {"1,-0.1", std::nullopt, 0},
      {"1,nan", std::nullopt, 0},
      {"1, 0.5", std::nullopt, 0},
      {"x", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto setting = parseChaos(c.text);
    // ASSERT ends the test on a mismatch, so that the seed and rate below are read just where both
    // sides have a value.
    ASSERT_EQ(setting.has_value(), c.seed.has_value()) << c.text;
    if (!setting) continue;
    EXPECT_EQ(setting->seed, *c.seed) << c.text;
    // Exact comparison works here: 0, 0.5 and 1 have exact binary forms, and the default rate is
    // compared with the constant itself.
    EXPECT_EQ(setting->rate, c.rate) << c.text;
  }
}

}  // namespace
}  // namespace pelmot::platform::sim
