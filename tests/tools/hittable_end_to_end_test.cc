// Taps that say they happened touched what they name, through the real
// programs: the alert and sheet commands on a scene whose windows are
// hidden (their buttons cannot be hit, so the tap fails and nothing is
// touched) or shown, and the app commands on captured screens whose rows,
// fields and pages stick out of what holds them, where only the part
// inside is listed, tapped, typed into and dragged in. The event log says
// what each touch reached.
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
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

constexpr char kWindow[] = "0,0,390,844";

// A shop whose whole screen is a button, with a sheet of its own, under a
// system alert; both windows shown or hidden together.
std::string windowsScene(bool visible) {
  const json dismiss = json::array({{{"dismiss", true}}});
  const json alert = {{"type", "alert"},
                      {"identifier", "alert"},
                      {"visible", visible},
                      {"frame", {50, 300, 290, 200}},
                      {"children",
                       {{{"type", "button"},
                         {"label", "OK"},
                         {"identifier", "ok"},
                         {"frame", {50, 450, 290, 50}},
                         {"on_tap", dismiss}}}}};
  const json sheet = {{"type", "sheet"},
                      {"identifier", "sheet"},
                      {"visible", visible},
                      {"frame", {0, 600, 390, 244}},
                      {"children",
                       {{{"type", "button"},
                         {"label", "Not Now"},
                         {"identifier", "notNow"},
                         {"frame", {20, 700, 350, 44}},
                         {"on_tap", dismiss}}}}};
  const json app = {{"type", "button"},
                    {"label", "App"},
                    {"identifier", "app"},
                    {"frame", {0, 0, 390, 844}}};
  return json{
      {"apps",
       {{{"bundle", "com.apple.springboard"}, {"tree", json::array({alert})}},
        {{"bundle", "com.example.shop"}, {"tree", json::array({app, sheet})}}}}}
      .dump(2);
}

class HittableEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  HittableEndToEnd() : RunnerProcessTest("pelmot-hittable-e2e") {}

  void serveScene(const std::string& scene) {
    const std::string path = dir_.path() + "/scene.json";
    std::ofstream(path) << scene;
    serveFile(path);
  }

  void serveCapture(const std::string& capture) {
    const std::string scene = dir_.path() + "/scene.json";
    importCapture(capture, scene);
    if (HasFatalFailure()) return;
    serveFile(scene);
  }

  void serveFile(const std::string& scene) { serveFast(scene); }

  // The listed element with this identifier, or null.
  json element(const std::string& bundle, const std::string& identifier) {
    return listedElement(bundle, kWindow, identifier);
  }

  void quit() { quitAndExit(); }
};

TEST_F(HittableEndToEnd, HiddenWindowsAreReadButTheirButtonsAreNotTapped) {
  serveScene(windowsScene(false));
  if (HasFatalFailure()) return;
  // The snapshot keeps the hidden alert, so read describes it.
  EXPECT_TRUE(replyTo({"read"})["alert"].is_object());
  EXPECT_EQ(
      replyTo({"tap", "0", "OK"}),
      json::parse(
          R"j({"ok":false,"error":"the button 'OK' could not be tapped (Failed to tap OK: the element is not hittable.)"})j"));
  EXPECT_EQ(
      replyTo({"tap-sheet", "com.example.shop", "0", "Not Now"}),
      json::parse(
          R"j({"ok":false,"error":"the button 'Not Now' could not be tapped (Failed to tap Not Now: the element is not hittable.)"})j"));
  // Neither tap touched anything: not the app's button under them either.
  EXPECT_TRUE(tapHits().empty());
  EXPECT_TRUE(replyTo({"read"})["alert"].is_object());
  quit();
}

TEST_F(HittableEndToEnd, ShownWindowsAreTappedAsBefore) {
  serveScene(windowsScene(true));
  if (HasFatalFailure()) return;
  EXPECT_EQ(replyTo({"tap", "0", "OK"}),
            json::parse(R"({"ok":true,"tapped":"OK"})"));
  EXPECT_TRUE(replyTo({"read"})["alert"].is_null());
  EXPECT_EQ(replyTo({"tap-sheet", "com.example.shop", "0", "Not Now"}),
            json::parse(R"({"ok":true,"tapped":"Not Now"})"));
  EXPECT_EQ(tapHits(), (std::vector<std::string>{"ok", "notNow"}));
  quit();
}

TEST_F(HittableEndToEnd, RowsAreListedAndTappedByThePartInsideTheirList) {
  serveCapture("cut-rows.xml");
  if (HasFatalFailure()) return;
  const char* rows = "com.example.rows";
  // The row wholly outside its table is not listed: by label there is no
  // such element, and the host's point is tapped instead, where the tab
  // button lies.
  EXPECT_EQ(element(rows, "rowOut"), nullptr);
  EXPECT_EQ(replyTo({"tap-app", rows, kWindow, "0", "Row out"}),
            json::parse(R"({"ok":false,"error":"no element 'Row out'"})"));
  EXPECT_EQ(replyTo({"tap-app", rows, kWindow, "0", "Row out", "195,730"}),
            json::parse(R"({"ok":true,"tapped":"Row out","via":"frame"})"));
  // The row half outside its list is listed with the part inside, and its
  // tap reaches it, not the button below the list.
  EXPECT_EQ(element(rows, "rowHalf")["frame"], json({0, 270, 390, 30}));
  EXPECT_EQ(replyTo({"tap-app", rows, kWindow, "0", "Row half"}),
            json::parse(R"({"ok":true,"tapped":"Row half","via":"label"})"));
  EXPECT_EQ(tapHits(), (std::vector<std::string>{"tab", "rowHalf"}));
  // The field half outside its form is listed with the part inside, where
  // its tap lands: it takes the focus, and the text.
  EXPECT_EQ(element(rows, "note")["frame"], json({20, 390, 350, 30}));
  EXPECT_EQ(replyTo({"type-app", rows, kWindow, "0", "Note", "hello"}),
            json::parse(R"({"ok":true,"typed":"Note","cleared":0,
                            "keyboard":"down","holds":5})"));
  EXPECT_EQ(element(rows, "note")["value"], "hello");
  quit();
}

TEST_F(HittableEndToEnd, APageCutByItsPaneIsDraggedWhereAFingerReachesIt) {
  serveCapture("cut-page.xml");
  if (HasFatalFailure()) return;
  const char* reader = "com.example.reader";
  // The pane holds the upper half of the web view: the page is listed and
  // dragged there, not over the footer that lies below the pane.
  const json read = replyTo({"read-app", reader, kWindow});
  json texts = json::object();
  for (const json& e : read["elements"]) {
    if (e["in_web"] == true) texts[e["label"].get<std::string>()] = e["frame"];
  }
  EXPECT_EQ(texts, json::parse(R"({"Chapter one": [16, 120, 300, 30],
                                   "Halfway": [16, 380, 300, 20]})"));
  // 300 points of the view are reachable: a quarter of that is 75, so
  // 100 points take two drags of 50 from the middle of the pane.
  EXPECT_EQ(replyTo({"swipe-app", reader, kWindow, "0", "100"}),
            json::parse(R"({"ok":true,"moved":true,"drags":2,
                            "from":[195,250],"to":[195,200]})"));
  std::istringstream lines(pelmot::testing::slurp(events_));
  std::vector<json> drags;
  for (std::string line; std::getline(lines, line);) {
    const json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "drag") {
      drags.push_back(event);
    }
  }
  ASSERT_EQ(drags.size(), 2u);
  for (const json& drag : drags) {
    EXPECT_EQ(drag["from"], json({195, 250})) << drag.dump();
    EXPECT_TRUE(drag["hit"].is_null()) << drag.dump();  // the page passes it
  }
  EXPECT_EQ(element(reader, "footer")["frame"], json({0, 400, 390, 444}));
  quit();
}

}  // namespace
