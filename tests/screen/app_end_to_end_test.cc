// The app commands through the real programs: the runner serving a scene on
// a socket with an event log, driven by the command-line client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

json replyOf(const Outcome& outcome) {
  return json::parse(outcome.out, nullptr, /*allow_exceptions=*/false);
}

// The reply without its "ms", which depends on the moment.
json withoutMs(json reply) {
  if (reply.is_object()) reply.erase("ms");
  return reply;
}

class AppEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  AppEndToEnd() : RunnerProcessTest("pelmot-app-e2e") {}

  // Starts the runner on `scenePath` and waits until it answers.
  void start(const std::string& scenePath) {
    startRunner({"--scene", scenePath, "--events", events_});
    if (HasFatalFailure()) return;
    const Outcome waited = client({"wait"});
    ASSERT_EQ(waited.status, 0) << waited.out << "\nrunner: " << runnerErrors();
  }

  // Writes `scene` to a file of the test's own and serves it.
  void startWith(const json& scene) {
    const std::string path = dir_.path() + "/scene.json";
    std::ofstream(path) << scene.dump();
    start(path);
  }

  json raw(const std::string& line) { return replyOf(client({"--raw", line})); }

  // The events logged since the last call.
  std::vector<json> newEvents() {
    std::vector<json> events;
    std::istringstream lines(slurp(events_));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      if (index++ < seenEvents_) continue;
      events.push_back(json::parse(line, nullptr, false));
    }
    seenEvents_ = index;
    return events;
  }

  // The identifiers hit by the taps logged since the last call.
  std::vector<std::string> newTapHits() {
    std::vector<std::string> hits;
    for (const json& event : newEvents()) {
      if (event.value("event", "") != "tap") continue;
      hits.push_back(event["hit"].is_object()
                         ? event["hit"].value("identifier", "")
                         : "<nothing>");
    }
    return hits;
  }

  void quit() {
    const Outcome quitting = client({"quit"});
    EXPECT_EQ(quitting.status, 0) << quitting.out;
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
    runner_ = -1;
  }

  std::size_t seenEvents_ = 0;
};

// Two buttons labelled alike under a text of the same label, a text of its
// own, a button whose label is precomposed, and a backdrop that takes the
// taps elsewhere (a plain container would let them pass); and an app whose
// snapshots fail.
const json kScene = R"({"apps": [
  {"bundle": "com.example.shop", "tree": [
    {"type": "other", "identifier": "backdrop", "frame": [0, 0, 390, 844],
     "touches": "take"},
    {"type": "staticText", "label": "Sign in", "identifier": "heading",
     "frame": [20, 40, 350, 20]},
    {"type": "button", "label": "Sign in", "identifier": "first",
     "frame": [20, 100, 350, 44]},
    {"type": "button", "label": "Sign in", "identifier": "second",
     "frame": [20, 160, 350, 44]},
    {"type": "staticText", "label": "Only text", "identifier": "onlyText",
     "frame": [20, 230, 350, 20]},
    {"type": "button", "label": "Caf\u00e9", "identifier": "cafe",
     "frame": [20, 270, 350, 44]}]},
  {"bundle": "com.example.broken", "snapshot_fails": true}
]})"_json;

struct LineCase {
  std::string line;
  std::string reply;              // JSON, without "ms"
  std::vector<std::string> taps;  // identifiers hit, in order
};

TEST_F(AppEndToEnd, ReadAndTapByLabelPositionAndPoint) {
  startWith(kScene);
  const std::string usage =
      R"({"ok":false,"error":"tap-app <bundle> <x,y,w,h> <n> <label> [<x,y>]"})";
  const std::string readUsage =
      R"({"ok":false,"error":"read-app <bundle> <x,y,w,h>"})";
  const std::string unread =
      R"({"ok":false,"error":"the app could not be read"})";
  const std::string missing = R"({"ok":false,"error":"no element 'Sign in'"})";
  const std::string W = " 0,0,390,844 ";
  const std::vector<LineCase> cases = {
      {"read-app com.example.shop", readUsage, {}},
      {"read-app com.example.shop 0,0,390,844 more", readUsage, {}},
      {"read-app com.example.shop 0,0,390", readUsage, {}},
      {"read-app com.example.broken 0,0,390,844", unread, {}},
      {"read-app ,, 0,0,390,844", unread, {}},
      {"read-app  com.example.shop  0,0,,390,60",
       R"({"ok":true,"web":0,
        "elements":[{"type":"text","label":"Sign in","identifier":"heading",
                     "frame":[20,40,350,20],"in_web":false}]})",
       {}},
      {"tap-app com.example.shop 0,0,390,844 0", usage, {}},
      {"tap-app com.example.shop 0,0,390 0 Sign%20in", usage, {}},
      {"tap-app com.example.shop" + W + "x Sign%20in", usage, {}},
      {"tap-app com.example.shop" + W + "1.0 Sign%20in", usage, {}},
      {"tap-app com.example.shop" + W + "0 Sign%20in%", usage, {}},
      {"tap-app com.example.shop" + W + "0 %FF", usage, {}},
      {"tap-app com.example.broken" + W + "0 Sign%20in 10,10", unread, {}},
      {"tap-app ," + W + "0 Sign%20in 10,10", unread, {}},
      {"tap-app com.example.shop" + W + "0 Sign%20in",
       R"({"ok":true,"tapped":"Sign in","via":"label"})",
       {"first"}},
      {"tap-app com.example.shop" + W + "+1 Sign%20in",
       R"({"ok":true,"tapped":"Sign in","via":"label"})",
       {"second"}},
      {"tap-app com.example.shop" + W + "2 Sign%20in", missing, {}},
      {"tap-app com.example.shop" + W + "2 Sign%20in 300,600",
       R"({"ok":true,"tapped":"Sign in","via":"frame"})",
       {"backdrop"}},
      {"tap-app com.example.shop" + W + "-1 Sign%20in", missing, {}},
      {"tap-app com.example.shop" + W + "-1 Sign%20in 195.5,122",
       R"({"ok":true,"tapped":"Sign in","via":"frame"})",
       {"first"}},
      // A sixth word that is not a point is no fallback; a seventh is not
      // read at all.
      {"tap-app com.example.shop" + W + "2 Sign%20in 300,600,1", missing, {}},
      {"tap-app com.example.shop" + W + "0 Sign%20in 300,600 seventh",
       R"({"ok":true,"tapped":"Sign in","via":"label"})",
       {"first"}},
      // Texts never match, however many share the label.
      {"tap-app com.example.shop" + W + "0 Only%20text",
       R"({"ok":false,"error":"no element 'Only text'"})",
       {}},
      {"tap-app com.example.shop" + W + "0 Only%20text 300,600",
       R"({"ok":true,"tapped":"Only text","via":"frame"})",
       {"backdrop"}},
      // Case and white space count; canonically equal texts are equal.
      {"tap-app com.example.shop" + W + "0 sign%20in",
       R"({"ok":false,"error":"no element 'sign in'"})",
       {}},
      {"tap-app com.example.shop" + W + "0 Sign%20in%20",
       R"({"ok":false,"error":"no element 'Sign in '"})",
       {}},
      {"tap-app com.example.shop" + W + "0 Cafe%CC%81",
       R"({"ok":true,"tapped":"Cafe\u0301","via":"label"})",
       {"cafe"}},
      // Only what lies in the window counts.
      {"tap-app com.example.shop 0,150,390,100 0 Sign%20in",
       R"({"ok":true,"tapped":"Sign in","via":"label"})",
       {"second"}},
  };
  newEvents();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_JSON(withoutMs(raw(c.line)), json::parse(c.reply));
    EXPECT_EQ(newTapHits(), c.taps);
  }
  quit();
}

TEST_F(AppEndToEnd, TheClientEncodesTheLabel) {
  startWith(kScene);
  newEvents();
  const Outcome tapped =
      client({"tap-app", "com.example.shop", "0,0,390,844", "1", "Sign in"});
  EXPECT_EQ(tapped.status, 0) << tapped.out;
  EXPECT_EQ(withoutMs(replyOf(tapped)),
            json({{"ok", true}, {"tapped", "Sign in"}, {"via", "label"}}));
  EXPECT_EQ(newTapHits(), std::vector<std::string>{"second"});

  const Outcome missing =
      client({"tap-app", "com.example.shop", "0,0,390,844", "0", "Nobody"});
  EXPECT_EQ(missing.status, 1) << missing.out;

  const Outcome read =
      client({"--pretty", "read-app", "com.example.shop", "0,0,390,844"});
  EXPECT_EQ(read.status, 0) << read.out;
  const json reply = replyOf(read);
  ASSERT_TRUE(reply.is_object()) << read.out;
  EXPECT_EQ(reply["elements"].size(), 5u) << read.out;
  EXPECT_TRUE(reply["ms"].is_number_integer()) << read.out;
  quit();
}

// The labels of a read-app reply, in order.
std::vector<std::string> labelsOf(const json& reply) {
  std::vector<std::string> labels;
  if (!reply.contains("elements")) return labels;
  for (const json& element : reply["elements"]) {
    labels.push_back(element.value("label", ""));
  }
  return labels;
}

// The first element of a read-app reply with this label, or null.
json elementOf(const json& reply, const std::string& label) {
  if (!reply.contains("elements")) return nullptr;
  for (const json& element : reply["elements"]) {
    if (element.value("label", "") == label) return element;
  }
  return nullptr;
}

TEST_F(AppEndToEnd, DemoWalkFromTheLoginFormToTheBrowserAndBack) {
  start(PELMOT_SOURCE_DIR "/scenes/demo.json");
  const std::vector<std::string> shop = {"com.example.shop", "0,0,390,844"};
  const auto readShop = [&] {
    return replyOf(client({"read-app", shop[0], shop[1]}));
  };
  const auto tapShop = [&](std::vector<std::string> rest) {
    std::vector<std::string> args = {"tap-app", shop[0], shop[1]};
    args.insert(args.end(), rest.begin(), rest.end());
    return replyOf(client(args));
  };
  // The home screen's alert takes every touch until it is answered.
  ASSERT_EQ(client({"tap", "0", "Allow"}).status, 0);

  const std::vector<std::string> form = {
      "Sign In", "Welcome back! Sign in to see your orders.",
      "Email",   "Password",
      "Sign in", "Forgot password?",
      "Account", "Browse"};
  const json before = readShop();
  EXPECT_EQ(labelsOf(before), form) << before.dump();
  EXPECT_JSON(elementOf(before, "Email"),
              json::parse(R"({"type":"field","label":"Email",
              "identifier":"email","frame":[20,140,350,44],"in_web":false})"));
  EXPECT_EQ(elementOf(before, "Forgot password?")["type"], "link");
  EXPECT_JSON(before["web"], 0);
  EXPECT_FALSE(before.contains("page"));

  // The keyboard and its bar cover the tab bar.
  EXPECT_EQ(tapShop({"0", "Email"})["via"], "label");
  EXPECT_EQ(labelsOf(readShop()),
            std::vector<std::string>(form.begin(), form.end() - 2));
  // Its "Done" is not listed, but its point can be tapped.
  const json done = tapShop({"0", "Done", "352,531"});
  EXPECT_EQ(withoutMs(done),
            json({{"ok", true}, {"tapped", "Done"}, {"via", "frame"}}));
  EXPECT_EQ(labelsOf(readShop()), form);

  // "Sign in" shows the app's sheet, which the sheet commands answer.
  EXPECT_EQ(tapShop({"0", "Sign in"})["ok"], true);
  const json sheet = replyOf(client({"read-sheet", shop[0]}));
  EXPECT_EQ(sheet["alert"].value("not_now", ""), "Not Now") << sheet.dump();
  EXPECT_EQ(client({"tap-sheet", shop[0], "0", "Not Now"}).status, 0);
  EXPECT_TRUE(replyOf(client({"read-sheet", shop[0]}))["alert"].is_null());

  // The "Browse" tab brings the browser to the front; its page is cut by
  // the top bar and the toolbar.
  EXPECT_EQ(tapShop({"0", "Browse"})["ok"], true);
  const json page =
      replyOf(client({"read-app", "com.example.browser", "0,0,390,844"}));
  EXPECT_EQ(page["page"], "Summer Sale – Shop") << page.dump();
  EXPECT_JSON(page["web"], 6);
  EXPECT_JSON(elementOf(page, "Free delivery this week")["frame"],
              json({0, 99, 390, 8}));
  EXPECT_JSON(elementOf(page, "See all offers")["frame"],
              json({16, 747, 160, 14}));
  EXPECT_EQ(elementOf(page, "Shirts")["in_web"], true);
  EXPECT_TRUE(elementOf(page, "New this week").is_null());
  EXPECT_EQ(elementOf(page, "Back")["in_web"], false);

  // And the browser's "Shop" button brings the shop back.
  EXPECT_EQ(replyOf(client({"tap-app", "com.example.browser", "0,0,390,844",
                            "0", "Shop"}))["via"],
            "label");
  EXPECT_EQ(replyOf(client(
                {"read", "com.example.shop,com.example.browser"}))["states"],
            json({{"com.example.shop", 4}, {"com.example.browser", 3}}));

  const std::vector<std::string> hits = newTapHits();
  EXPECT_EQ(hits,
            (std::vector<std::string>{"allow", "email", "", "signIn", "notNow",
                                      "browseTab", "backToShop"}));
  quit();
}

}  // namespace
