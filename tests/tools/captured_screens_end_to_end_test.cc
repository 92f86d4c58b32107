// Captured screens that real apps show, through the real programs: each
// capture of tests/platform/data/captures shows one thing a real screen
// does (a page faded out over another, a row sticking out of its list, an
// empty field reported with its placeholder as its value, a form whose
// fields keep what is typed in different ways). Imported with
// pelmot-scene, served by pelmot-runner in fast mode, driven by the client;
// the event log says what each touch reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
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

constexpr char kWindow[] = "0,0,390,844";

class CapturedScreens : public pelmot::testing::RunnerProcessTest {
 protected:
  CapturedScreens() : RunnerProcessTest("pelmot-captured-e2e") {}

  // Imports the capture, lets `edit` change the scene as a user may, and
  // serves it.
  void serve(const std::string& capture,
             const std::function<void(json&)>& edit = {}) {
    const std::string scene = dir_.path() + "/scene.json";
    importCapture(capture, scene);
    if (HasFatalFailure()) return;
    if (edit) {
      json parsed = json::parse(slurp(scene));
      edit(parsed);
      std::ofstream(scene) << parsed.dump(2);
    }
    serveFast(scene);
  }

  json reply(const std::vector<std::string>& args) { return replyTo(args); }

  // The listed element with this identifier, or null.
  json element(const std::string& bundle, const std::string& identifier) {
    return listedElement(bundle, kWindow, identifier);
  }

  void quit() { quitAndExit(); }
};

TEST_F(CapturedScreens, ATapGoesThroughTheFadedPageToTheShownControl) {
  serve("faded-page.xml");
  if (HasFatalFailure()) return;
  // Snapshots keep the faded page, as the framework's do, so both labels
  // are listed; a finger reaches only what is shown.
  EXPECT_NE(element("com.example.fitness", "resetData"), nullptr);
  EXPECT_EQ(
      reply({"tap-app", "com.example.fitness", kWindow, "0", "Share week"}),
      json::parse(R"({"ok":true,"tapped":"Share week","via":"label"})"));
  EXPECT_EQ(reply({"tap-app", "com.example.fitness", kWindow, "0",
                   "Reset data"})["ok"],
            true);
  EXPECT_EQ(tapHits(), (std::vector<std::string>{"shareWeek", "shareWeek"}));
  quit();
}

TEST_F(CapturedScreens, TheTouchOutsideTheListReachesWhatLiesThere) {
  serve("sticking-row.xml");
  if (HasFatalFailure()) return;
  // The row's part inside the list takes the touch (a cell is not listed:
  // the host taps its point); where the row, and the button inside it,
  // stick out, the button under them outside the list takes it. The row's
  // button lies wholly outside the list, so a finger cannot reach it: it is
  // not listed, and only the host's point is tapped, reaching what lies
  // there.
  const char* settings = "com.example.settings";
  EXPECT_EQ(reply({"tap-app", settings, kWindow, "0", "Wi-Fi", "195,470"}),
            json::parse(R"({"ok":true,"tapped":"Wi-Fi","via":"frame"})"));
  EXPECT_EQ(reply({"tap-app", settings, kWindow, "0", "Add device"}),
            json::parse(R"({"ok":true,"tapped":"Add device","via":"label"})"));
  EXPECT_EQ(element(settings, "wifiInfo"), nullptr);
  EXPECT_EQ(reply({"tap-app", settings, kWindow, "0", "More Info"}),
            json::parse(R"({"ok":false,"error":"no element 'More Info'"})"));
  EXPECT_EQ(reply({"tap-app", settings, kWindow, "0", "More Info", "352,506"}),
            json::parse(R"({"ok":true,"tapped":"More Info","via":"frame"})"));
  EXPECT_EQ(tapHits(),
            (std::vector<std::string>{"wifi", "addDevice", "addDevice"}));
  quit();
}

TEST_F(CapturedScreens, TheEmptySearchFieldHoldsOnlyWhatWasTyped) {
  serve("search-empty.xml");
  if (HasFatalFailure()) return;
  EXPECT_EQ(
      reply({"type-app", "com.example.search", kWindow, "0", "Search", "wifi"}),
      json::parse(R"({"ok":true,"typed":"Search","cleared":0,
                            "keyboard":"down","holds":4})"));
  EXPECT_EQ(element("com.example.search", "Search")["value"], "wifi");
  quit();
}

TEST_F(CapturedScreens, HoldsSaysWhatEachFieldOfTheFormKept) {
  // A capture does not say how long a field's text may be; the scene does,
  // as a user who knows the app writes it.
  serve("form.xml", [](json& scene) {
    json& form = scene["apps"][0]["tree"][0]["children"][0]["children"];
    for (json& node : form) {
      if (node["identifier"] == "zip") node["max_length"] = 5;
    }
  });
  if (HasFatalFailure()) return;
  struct Case {
    std::vector<std::string> words;  // after the window and n
    const char* reply;
  };
  const std::vector<Case> cases = {
      {{"Name", "Ada Lovelace"},
       R"({"ok":true,"typed":"Name","cleared":0,"keyboard":"down",
           "holds":12})"},
      {{"ZIP code", "123456789"},
       R"({"ok":true,"typed":"ZIP code","cleared":0,"keyboard":"down",
           "holds":5})"},
      {{"Password", "hunter2"},
       R"({"ok":true,"typed":"Password","cleared":0,"keyboard":"down",
           "holds":7})"},
      {{"Promo code", "WINTER"},
       R"({"ok":true,"typed":"Promo code","cleared":8,"keyboard":"down",
           "holds":6})"},
      {{"Promo code"},
       R"({"ok":true,"typed":"Promo code","cleared":6,"keyboard":"down",
           "holds":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<std::string> args = {"type-app", "com.example.checkout",
                                     kWindow, "0"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const json got = reply(args);
    EXPECT_EQ(got, json::parse(c.reply)) << got.dump();
  }
  EXPECT_EQ(slurp(events_).find("hunter2"), std::string::npos);
  quit();
}

// A flow of three screens (sign in, a code, home), imported with --flow
// and written by hand, driven alike: the replies are the same, and typed
// text stays in the screen left and come back to.
class CapturedFlow : public CapturedScreens {
 protected:
  // The replies of the walk through the flow, without their times.
  std::vector<json> walk(const std::string& scene) {
    startRunner({"--scene", scene, "--events", events_, "--fast"});
    EXPECT_EQ(client({"wait"}).status, 0) << runnerErrors();
    const std::string app = "com.example.shop";
    std::vector<json> replies;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{
             {"type-app", app, kWindow, "0", "Email", "ada@example.com"},
             {"type-app", app, kWindow, "0", "Password", "secret"},
             {"tap-app", app, kWindow, "0", "Sign in"},
             {"read-app", app, kWindow},
             {"type-app", app, kWindow, "0", "Code", "123456"},
             {"tap-app", app, kWindow, "0", "Verify"},
             {"read-app", app, kWindow},
             {"tap-app", app, kWindow, "0", "Back"},
             // During Back's transition the app is empty; in fast mode
             // the device's clock runs with the real one between commands.
             {"read-app", app, kWindow},
             {"sleep"},
             {"read-app", app, kWindow}}) {
      if (args[0] == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        continue;
      }
      replies.push_back(reply(args));
    }
    quit();
    return replies;
  }
};

TEST_F(CapturedFlow, ImportedAndWrittenByHandTheFlowIsDrivenAlike) {
  const std::string scene = dir_.path() + "/flow.json";
  const Outcome imported = runProgram(
      {PELMOT_SCENE_BIN, "import", "-o", scene, "--flow",
       PELMOT_SOURCE_DIR "/tests/platform/data/captures/flow/flow.json"},
      cleanEnvironment(), dir_.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::vector<json> replies = walk(scene);
  ASSERT_EQ(replies.size(), 10u);
  for (const json& r : replies) EXPECT_EQ(r["ok"], true) << r;
  auto labels = [](const json& read) {
    std::vector<std::string> out;
    for (const json& e : read.value("elements", json::array())) {
      out.push_back(e.value("label", ""));
    }
    return out;
  };
  auto valueOf = [](const json& read, const std::string& id) {
    for (const json& e : read.value("elements", json::array())) {
      if (e.value("identifier", "") == id) return e.value("value", json());
    }
    return json();
  };
  // The code screen after Sign in, the home screen after Verify, and the
  // code screen again after Back, holding what was typed.
  const std::vector<std::string> code = labels(replies[3]);
  EXPECT_EQ(std::count(code.begin(), code.end(), "Code"), 1);
  const std::vector<std::string> home = labels(replies[6]);
  EXPECT_NE(std::find(home.begin(), home.end(), "Back"), home.end());
  EXPECT_EQ(std::find(home.begin(), home.end(), "Code"), home.end());
  EXPECT_EQ(replies[8]["elements"], json::array()) << replies[8];
  EXPECT_EQ(valueOf(replies[9], "code"), "123456") << replies[9];
  std::vector<std::string> screens;
  std::istringstream lines(slurp(events_));
  for (std::string line; std::getline(lines, line);) {
    const json event = json::parse(line, nullptr, false);
    if (event.value("event", "") == "screen") screens.push_back(event["to"]);
  }
  EXPECT_EQ(screens, (std::vector<std::string>{"code", "home", "code"}));
  std::remove(events_.c_str());
  EXPECT_EQ(walk(PELMOT_SOURCE_DIR "/tests/platform/data/flow-by-hand.json"),
            replies);
}

}  // namespace
