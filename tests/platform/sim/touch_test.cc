// How touches find their node on the simulated device: which node a point
// reaches, what responds to it, and which page a drag scrolls.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/snapshots.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;
using testing::byIdentifier;
using testing::deviceFor;
using testing::tapAt;

// A screen laid out the way captures of real apps list it: a window holding
// a full-screen container with the controls, then a full-screen overlay
// and a status-bar window listed after them, over everything.
constexpr char kCapturedScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "window", "identifier": "main", "frame": [0, 0, 390, 844],
     "children": [
      {"type": "other", "identifier": "content", "frame": [0, 0, 390, 844],
       "children": [
        {"type": "navigationBar", "identifier": "nav",
         "frame": [0, 47, 390, 44], "children": [
          {"type": "button", "identifier": "back", "frame": [0, 47, 80, 44]},
          {"type": "staticText", "identifier": "title",
           "frame": [150, 58, 90, 22]}]},
        {"type": "textField", "identifier": "search",
         "frame": [16, 100, 358, 36]},
        {"type": "table", "identifier": "list", "frame": [0, 140, 390, 600],
         "children": [
          {"type": "cell", "identifier": "row", "frame": [0, 150, 390, 60],
           "children": [
            {"type": "image", "identifier": "avatar",
             "frame": [16, 160, 40, 40]},
            {"type": "staticText", "identifier": "name",
             "frame": [64, 160, 200, 40]},
            {"type": "button", "identifier": "decor", "touches": "pass",
             "frame": [300, 160, 80, 40]}]},
          {"type": "button", "identifier": "behind",
           "frame": [16, 230, 100, 44]},
          {"type": "button", "identifier": "disabled", "touches": "block",
           "frame": [16, 230, 100, 44]},
          {"type": "staticText", "identifier": "tappable", "touches": "take",
           "frame": [16, 300, 200, 30]},
          {"type": "image", "identifier": "banner", "frame": [16, 340, 200, 60],
           "on_tap": [{"set": "title", "label": "banner"}]},
          {"type": "switch", "identifier": "toggle",
           "frame": [300, 340, 60, 30]},
          {"type": "link", "identifier": "more", "frame": [16, 420, 100, 20]}]},
        {"type": "tabBar", "identifier": "tabs", "frame": [0, 760, 390, 84],
         "children": [
          {"type": "button", "identifier": "home", "frame": [0, 760, 130, 50]},
          {"type": "tab", "identifier": "feed", "frame": [130, 760, 130, 50]}]}]},
      {"type": "other", "identifier": "overlay", "frame": [0, 0, 390, 844]}]},
    {"type": "window", "identifier": "status", "frame": [0, 0, 390, 47],
     "children": [
      {"type": "staticText", "identifier": "clock", "frame": [20, 10, 60, 20]}]}
  ]}]
})";

// A sheet over a form whose field has focus, and a modal system alert in
// a second scene.
constexpr char kModalScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "button", "identifier": "under", "frame": [0, 100, 390, 100]},
    {"type": "sheet", "identifier": "sheet", "frame": [0, 300, 390, 544],
     "children": [
      {"type": "textField", "identifier": "note", "frame": [20, 320, 350, 44]},
      {"type": "staticText", "identifier": "caption",
       "frame": [20, 380, 350, 44]}]}]}]
})";

// Sheets shown over sheets: the one shown is the last in the tree's order,
// here the sheet inside the second.
constexpr char kStackedSheetsScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "sheet", "identifier": "first", "frame": [0, 0, 390, 844],
     "children": [
      {"type": "button", "identifier": "first-button",
       "frame": [0, 0, 390, 844]}]},
    {"type": "sheet", "identifier": "outer", "frame": [0, 300, 390, 544],
     "children": [
      {"type": "button", "identifier": "outer-button",
       "frame": [0, 300, 390, 100]},
      {"type": "sheet", "identifier": "inner", "frame": [0, 500, 390, 344],
       "children": [
        {"type": "button", "identifier": "inner-button",
         "frame": [0, 500, 390, 100]}]}]},
    {"type": "staticText", "identifier": "after", "frame": [0, 0, 10, 10]}]}]
})";

constexpr char kAlertScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "identifier": "alert", "frame": [50, 300, 290, 200],
       "children": [
        {"type": "staticText", "identifier": "message",
         "frame": [60, 320, 270, 40]},
        {"type": "button", "identifier": "ok", "frame": [50, 450, 290, 50]}]}]},
    {"bundle": "com.example.live", "tree": [
      {"type": "button", "identifier": "app", "frame": [0, 0, 390, 844]}]}]
})";

// Hidden layers: a faded page over a shown one, a hidden node over a
// button, a node shown inside a hidden one, and a hidden sheet that is no
// longer modal.
constexpr char kHiddenScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "other", "identifier": "week", "frame": [0, 0, 390, 844],
     "children": [
      {"type": "button", "identifier": "share", "frame": [20, 400, 350, 50]},
      {"type": "button", "identifier": "under", "frame": [20, 600, 350, 50]}]},
    {"type": "other", "identifier": "faded", "visible": false,
     "frame": [0, 0, 390, 844], "children": [
      {"type": "button", "identifier": "reset", "frame": [20, 400, 350, 50]},
      {"type": "button", "identifier": "inHidden", "visible": true,
       "frame": [20, 500, 350, 50]}]},
    {"type": "button", "identifier": "cover", "visible": false,
     "frame": [20, 600, 350, 50]},
    {"type": "sheet", "identifier": "gone", "visible": false,
     "frame": [0, 700, 390, 144], "children": [
      {"type": "button", "identifier": "sheetButton",
       "frame": [0, 700, 390, 144]}]}]}]
})";

// A leftover hidden alert listed after the alert that is shown.
constexpr char kLeftoverAlertScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "identifier": "location", "frame": [50, 300, 290, 200],
       "children": [
        {"type": "button", "identifier": "allow", "frame": [50, 450, 290, 50]}]},
      {"type": "alert", "identifier": "leftover", "visible": false,
       "frame": [50, 300, 290, 200], "children": [
        {"type": "button", "identifier": "old", "frame": [50, 450, 290, 50]}]}]},
    {"bundle": "com.example.live", "tree": [
      {"type": "button", "identifier": "app", "frame": [0, 0, 390, 844]}]}]
})";

// Only a hidden alert on the home screen: it takes no touches at all.
constexpr char kHiddenAlertScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "identifier": "leftover", "visible": false,
       "frame": [50, 300, 290, 200]}]},
    {"bundle": "com.example.live", "tree": [
      {"type": "button", "identifier": "app", "frame": [0, 0, 390, 844]}]}]
})";

// A list whose last row sticks out below it, over a button that lies
// outside the list; groups without a size, which limit nothing.
constexpr char kClipScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "button", "identifier": "below", "frame": [0, 400, 390, 60]},
    {"type": "table", "identifier": "list", "frame": [0, 100, 390, 300],
     "children": [
      {"type": "cell", "identifier": "first", "frame": [0, 100, 390, 60]},
      {"type": "cell", "identifier": "sticks", "frame": [0, 350, 390, 100],
       "children": [
        {"type": "button", "identifier": "deep",
         "frame": [300, 420, 80, 20]}]}]},
    {"type": "other", "identifier": "group", "frame": [0, 0, 0, 0],
     "children": [
      {"type": "button", "identifier": "grouped", "frame": [20, 500, 350, 50]}]},
    {"type": "other", "identifier": "flat", "frame": [0, 600, 390, 0],
     "children": [
      {"type": "button", "identifier": "flatGrouped",
       "frame": [20, 620, 350, 50]}]}]}]
})";

// A sheet inside a container that shows only its top.
constexpr char kClippedSheetScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "other", "identifier": "holder", "frame": [0, 700, 390, 60],
     "children": [
      {"type": "sheet", "identifier": "sheet", "frame": [0, 700, 390, 144],
       "children": [
        {"type": "button", "identifier": "sheetTop", "frame": [0, 700, 390, 50]},
        {"type": "button", "identifier": "sheetLow",
         "frame": [0, 780, 390, 50]}]}]}]}]
})";

// A page whose links lie past its web view and past a nested web view's
// frame, and a page in a web view without a size.
constexpr char kPageClipScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "button", "identifier": "underPage", "frame": [0, 500, 390, 100]},
    {"type": "webView", "identifier": "page", "frame": [0, 100, 390, 300],
     "content": [390, 1000], "children": [
      {"type": "link", "identifier": "inView", "frame": [10, 10, 100, 40]},
      {"type": "link", "identifier": "pastView", "frame": [10, 420, 100, 40]},
      {"type": "link", "identifier": "outerLink", "frame": [10, 260, 100, 40]},
      {"type": "webView", "identifier": "nested", "frame": [0, 200, 390, 50],
       "children": [
        {"type": "link", "identifier": "inNested", "frame": [10, 210, 100, 30]},
        {"type": "link", "identifier": "pastNested",
         "frame": [10, 270, 100, 20]}]}]},
    {"type": "webView", "identifier": "zero", "frame": [0, 650, 0, 0],
     "children": [
      {"type": "link", "identifier": "inZero", "frame": [10, 50, 100, 40]}]}]}]
})";

// Two apps in front: the upper one's only nodes at the bottom of the
// screen are hidden or stick out of their container.
constexpr char kUpperAppScene[] = R"({
  "apps": [
    {"bundle": "com.example.under", "tree": [
      {"type": "button", "identifier": "lower", "frame": [0, 600, 390, 244]}]},
    {"bundle": "com.example.live", "tree": [
      {"type": "other", "identifier": "strip", "frame": [0, 0, 390, 100],
       "children": [
        {"type": "button", "identifier": "outOfStrip",
         "frame": [0, 600, 390, 100]}]},
      {"type": "button", "identifier": "hiddenTop", "visible": false,
       "frame": [0, 750, 390, 94]}]}]
})";

struct RouteCase {
  const char* scene;
  std::vector<Point> before;  // taps made first
  Point point;
  const char* app;      // the app receiving the touch, or null
  const char* reached;  // the node reached: its identifier, else
                        // "type:label"; or null
};

TEST(TouchRouting, ReachesTheTopmostNodeThatTakesOrBlocks) {
  const std::vector<RouteCase> cases = {
      // Controls under the overlay and the status window, listed after
      // them, are reached through them.
      {kCapturedScene, {}, {20, 60}, "com.example.live", "back"},
      {kCapturedScene, {}, {100, 110}, "com.example.live", "search"},
      {kCapturedScene, {}, {60, 780}, "com.example.live", "home"},
      {kCapturedScene, {}, {200, 780}, "com.example.live", "feed"},
      {kCapturedScene, {}, {330, 350}, "com.example.live", "toggle"},
      {kCapturedScene, {}, {20, 430}, "com.example.live", "more"},
      // Bars block where they hold no control: the bar is reached.
      {kCapturedScene, {}, {200, 65}, "com.example.live", "nav"},
      {kCapturedScene, {}, {350, 800}, "com.example.live", "tabs"},
      // Images and texts in a cell pass to the cell; so does a button the
      // scene makes pass.
      {kCapturedScene, {}, {30, 170}, "com.example.live", "row"},
      {kCapturedScene, {}, {100, 170}, "com.example.live", "row"},
      {kCapturedScene, {}, {320, 170}, "com.example.live", "row"},
      // A node that blocks hides the button under it.
      {kCapturedScene, {}, {50, 250}, "com.example.live", "disabled"},
      // A text made to take, and an image with actions, take.
      {kCapturedScene, {}, {50, 310}, "com.example.live", "tappable"},
      {kCapturedScene, {}, {50, 370}, "com.example.live", "banner"},
      // Only containers, windows and texts here: the app receives the
      // touch and it reaches nothing.
      {kCapturedScene, {}, {200, 500}, "com.example.live", nullptr},
      {kCapturedScene, {}, {30, 20}, "com.example.live", nullptr},
      // A shown sheet is modal: outside it nothing is reached, and inside
      // it what passes reaches nothing under it.
      {kModalScene, {}, {100, 150}, "com.example.live", nullptr},
      {kModalScene, {}, {100, 340}, "com.example.live", "note"},
      {kModalScene, {}, {100, 400}, "com.example.live", nullptr},
      // Of stacked sheets only the last shown takes touches.
      {kStackedSheetsScene, {}, {100, 550}, "com.example.live", "inner-button"},
      {kStackedSheetsScene, {}, {100, 350}, "com.example.live", nullptr},
      {kStackedSheetsScene, {}, {100, 100}, "com.example.live", nullptr},
      // The keyboard and its bar lie over the sheet; both block between
      // their buttons and keys.
      {kModalScene,
       {{100, 340}},
       {350, 530},
       "com.example.live",
       "button:Done"},
      {kModalScene,
       {{100, 340}},
       {30, 530},
       "com.example.live",
       "button:Previous"},
      {kModalScene, {{100, 340}}, {200, 530}, "com.example.live", "toolbar:"},
      {kModalScene, {{100, 340}}, {20, 580}, "com.example.live", "key:q"},
      {kModalScene, {{100, 340}}, {200, 800}, "com.example.live", "keyboard:"},
      // The alert takes every touch: its button, and nothing elsewhere.
      {kAlertScene, {}, {100, 470}, "com.apple.springboard", "ok"},
      {kAlertScene, {}, {100, 330}, "com.apple.springboard", nullptr},
      {kAlertScene, {}, {100, 100}, "com.apple.springboard", nullptr},
      // A hidden node lets the touch through to what lies under it, with
      // its whole subtree, a node marked visible in it included.
      {kHiddenScene, {}, {100, 425}, "com.example.live", "share"},
      {kHiddenScene, {}, {100, 625}, "com.example.live", "under"},
      {kHiddenScene, {}, {100, 525}, "com.example.live", nullptr},
      // A hidden sheet is not shown, so it is not modal.
      {kHiddenScene, {}, {100, 720}, "com.example.live", nullptr},
      {kHiddenScene, {}, {100, 420}, "com.example.live", "share"},
      // A hidden alert takes no touches, and does not hide the one shown.
      {kLeftoverAlertScene, {}, {100, 470}, "com.apple.springboard", "allow"},
      {kHiddenAlertScene, {}, {100, 470}, "com.example.live", "app"},
      // A node is reached only inside its ancestors' frames: the row that
      // sticks out of its list, and a button inside that row, give the
      // touch to what lies outside the list under them.
      {kClipScene, {}, {100, 370}, "com.example.live", "sticks"},
      {kClipScene, {}, {100, 430}, "com.example.live", "below"},
      {kClipScene, {}, {320, 430}, "com.example.live", "below"},
      {kClipScene, {}, {100, 120}, "com.example.live", "first"},
      // A group of no width or height limits nothing.
      {kClipScene, {}, {100, 520}, "com.example.live", "grouped"},
      {kClipScene, {}, {100, 640}, "com.example.live", "flatGrouped"},
      // A shown sheet's ancestors limit it too: outside its holder nothing
      // of the app is reached, and no app receives the touch.
      {kClippedSheetScene, {}, {100, 720}, "com.example.live", "sheetTop"},
      {kClippedSheetScene, {}, {100, 800}, nullptr, nullptr},
      // Web views cut their page by the same rule: a link past the view,
      // or past a nested view, is not reached there; a view without a size
      // limits nothing.
      {kPageClipScene, {}, {50, 130}, "com.example.live", "inView"},
      {kPageClipScene, {}, {50, 540}, "com.example.live", "underPage"},
      {kPageClipScene, {}, {50, 325}, "com.example.live", "inNested"},
      {kPageClipScene, {}, {50, 380}, "com.example.live", "outerLink"},
      {kPageClipScene, {}, {50, 720}, "com.example.live", "inZero"},
      // The upper app receives only touches that could reach one of its
      // nodes; the others go to the app under it.
      {kUpperAppScene, {}, {100, 650}, "com.example.under", "lower"},
      {kUpperAppScene, {}, {100, 800}, "com.example.under", "lower"},
      {kUpperAppScene, {}, {100, 50}, "com.example.live", nullptr},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x << "," << c.point.y);
    auto device = deviceFor(c.scene);
    ASSERT_TRUE(device);
    auto app = device->application("com.example.live");
    for (const Point& p : c.before) tapAt(*app, p.x, p.y);
    tapAt(*app, c.point.x, c.point.y);
    const json event = device->events().back();
    EXPECT_EQ(event["app"], c.app ? json(c.app) : json(nullptr));
    const json& hit = event["hit"];
    json reached;
    if (hit.is_object()) {
      reached = hit["identifier"] != ""
                    ? hit["identifier"]
                    : json(hit["type"].get<std::string>() + ":" +
                           hit["label"].get<std::string>());
    }
    EXPECT_EQ(reached, c.reached ? json(c.reached) : json());
  }
}

// The identifier of the node the last touch reached, or "" for none.
std::string lastReached(const SimDevice& device) {
  const json hit = device.events().back()["hit"];
  return hit.is_object() ? hit["identifier"].get<std::string>() : "";
}

// A screen of long lists, where a touch passes over runs of rows that lie
// elsewhere: a page on the right holding 400 rows of its own, then 200
// thin rows on the left, among them a group of no size whose button lies
// to their right and a web view of no size whose page does.
std::string longListsScene() {
  json lines = json::array();
  for (int i = 0; i < 400; ++i) {
    lines.push_back({{"type", "button"},
                     {"identifier", "line-" + std::to_string(i)},
                     {"frame", {0, 20 * i, 90, 20}}});
  }
  json tree = json::array();
  tree.push_back({{"type", "webView"},
                  {"frame", {300, 0, 90, 844}},
                  {"content", {90, 8000}},
                  {"children", lines}});
  for (int i = 0; i < 200; ++i) {
    tree.push_back({{"type", "button"},
                    {"identifier", "row-" + std::to_string(i)},
                    {"frame", {0, 4 * i, 100, 4}}});
    if (i == 100) {
      tree.push_back({{"type", "other"},
                      {"frame", {0, 0, 0, 0}},
                      {"children",
                       {{{"type", "button"},
                         {"identifier", "grouped"},
                         {"frame", {200, 100, 50, 20}}}}}});
    }
    if (i == 150) {
      tree.push_back({{"type", "webView"},
                      {"frame", {150, 400, 0, 0}},
                      {"children",
                       {{{"type", "link"},
                         {"identifier", "zeroPage"},
                         {"frame", {50, 10, 50, 20}}}}}});
    }
  }
  return json{{"apps", {{{"bundle", "com.example.live"}, {"tree", tree}}}}}
      .dump();
}

TEST(TouchRouting, ALongListIsPassedOverOnlyWhereNothingInItCanBeReached) {
  struct Case {
    const char* what;
    // What changes the screen after a first touch has gone through it.
    std::function<void(SimDevice&, Application&)> change;
    Point point;
    const char* reached;
  };
  const auto nothing = [](SimDevice&, Application&) {};
  const std::vector<Case> cases = {
      {"a row of the list", nothing, {50, 130}, "row-32"},
      // A run's reach holds its rows' edges: a touch on a row's left edge,
      // the run's own, is not passed over.
      {"a row on its left edge", nothing, {0, 130}, "row-32"},
      {"a button in a group of no size", nothing, {220, 110}, "grouped"},
      {"a page moved by a web view of no size",
       nothing,
       {220, 420},
       "zeroPage"},
      {"a row of the page", nothing, {340, 100}, "line-5"},
      {"a row of the page after it scrolled",
       [](SimDevice&, Application& app) {
         auto origin = app.coordinateWithNormalizedOffset({0, 0});
         origin->coordinateWithOffset({340, 500})
             ->pressForDurationThenDragToCoordinate(
                 0.05, *origin->coordinateWithOffset({340, 420}), 400, 0);
       },
       {340, 600},
       "line-34"},
      {"a button added to the list",
       [](SimDevice& device, Application&) {
         ASSERT_OK(device.addNode("com.example.live", "",
                                  {{"type", "button"},
                                   {"identifier", "added"},
                                   {"frame", {150, 600, 40, 20}}}));
       },
       {160, 610},
       "added"},
      {"a row moved up the list by one removed before it",
       [](SimDevice& device, Application&) {
         ASSERT_OK(device.perform("com.example.live", {{"remove", "row-10"}}));
       },
       {50, 255},
       "row-63"},
      {"a button shown in the list by a tap",
       [](SimDevice& device, Application& app) {
         ASSERT_OK(device.addNode("com.example.live", "",
                                  {{"type", "button"},
                                   {"identifier", "shower"},
                                   {"frame", {150, 700, 40, 20}},
                                   {"on_tap",
                                    {{{"show",
                                       {{"type", "button"},
                                        {"identifier", "shown"},
                                        {"frame", {150, 650, 40, 20}}}}}}}}));
         tapAt(app, 160, 710);
       },
       {160, 660},
       "shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = deviceFor(longListsScene());
    ASSERT_TRUE(device);
    auto app = device->application("com.example.live");
    tapAt(*app, 50, 130);
    c.change(*device, *app);
    tapAt(*app, c.point.x, c.point.y);
    EXPECT_EQ(lastReached(*device), c.reached);
  }
}

// A sheet shown by a tap, or added from outside, after touches were made
// on a screen without one, is modal from the next touch on; once dismissed,
// it no longer is.
TEST(TouchRouting, ASheetShownOrGoneBetweenTouchesCountsAtOnce) {
  auto device = deviceFor(R"({
    "apps": [{"bundle": "com.example.live", "tree": [
      {"type": "button", "identifier": "under", "frame": [0, 100, 390, 100]},
      {"type": "button", "identifier": "open", "frame": [0, 700, 390, 100],
       "on_tap": [{"show": {"type": "sheet", "identifier": "shown",
                            "frame": [0, 300, 390, 300], "children": [
         {"type": "button", "identifier": "close", "frame": [0, 300, 390, 50],
          "on_tap": [{"dismiss": true}]}]}}]}]}]
  })");
  ASSERT_TRUE(device);
  auto app = device->application("com.example.live");
  auto reached = [&](double x, double y) {
    tapAt(*app, x, y);
    const json hit = device->events().back()["hit"];
    return hit.is_object() ? hit["identifier"].get<std::string>() : "";
  };
  EXPECT_EQ(reached(100, 150), "under");
  EXPECT_EQ(reached(100, 750), "open");
  EXPECT_EQ(reached(100, 150), "");
  EXPECT_EQ(reached(100, 320), "close");
  EXPECT_EQ(reached(100, 150), "under");
  ASSERT_OK(device->addNode(
      "com.example.live", "",
      json::parse(R"({"type": "sheet", "frame": [0, 300, 390, 300]})")));
  EXPECT_EQ(reached(100, 150), "");
}

// What responds: from the node reached up to the first that acts.
constexpr char kRespondScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "staticText", "identifier": "status", "label": "idle"},
    {"type": "cell", "identifier": "row", "frame": [0, 100, 390, 60],
     "on_tap": [{"set": "status", "label": "row"}], "children": [
      {"type": "button", "identifier": "inner", "frame": [300, 110, 80, 40]},
      {"type": "button", "identifier": "own", "frame": [200, 110, 80, 40],
       "on_tap": [{"set": "status", "label": "own"}]}]},
    {"type": "textField", "identifier": "off", "touches": "block",
     "frame": [20, 200, 350, 44]},
    {"type": "button", "identifier": "hidden", "frame": [0, 300, 390, 44],
     "on_tap": [{"set": "status", "label": "hidden"}]},
    {"type": "toolbar", "identifier": "bar", "frame": [0, 300, 390, 44]},
    {"type": "button", "identifier": "quiet", "touches": "pass",
     "frame": [0, 400, 390, 44],
     "on_tap": [{"set": "status", "label": "quiet"}]},
    {"type": "textField", "identifier": "field", "frame": [20, 500, 350, 44],
     "children": [
      {"type": "staticText", "identifier": "hint",
       "frame": [20, 500, 100, 44]}]},
    {"type": "cell", "identifier": "lockedRow", "frame": [0, 600, 390, 60],
     "on_tap": [{"set": "status", "label": "lockedRow"}], "children": [
      {"type": "textField", "identifier": "locked", "refuses_focus": true,
       "frame": [20, 610, 300, 40]}]}]}]
})";

TEST(TouchRouting, TheNodeReachedOrTheFirstAboveItActs) {
  struct Case {
    Point point;
    const char* status;  // the status label after the tap
    const char* focus;   // the field with focus after it, or null
  };
  const std::vector<Case> cases = {
      {{320, 120}, "row", nullptr},  // a button without actions: its cell
      {{220, 120}, "own", nullptr},  // the nearest actions only
      {{50, 110}, "row", nullptr},
      {{50, 210}, "idle", nullptr},  // a field that blocks takes no focus
      {{50, 320}, "idle", nullptr},  // the bar hides the button under it
      {{50, 420}, "idle", nullptr},  // actions on a node that passes
      {{50, 510}, "idle", "field"},  // the hint passes to its field
      {{200, 510}, "idle", "field"},
      // A field that refuses focus ends the touch: its cell does not act.
      {{50, 630}, "idle", nullptr},
      {{350, 630}, "lockedRow", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x << "," << c.point.y);
    auto device = deviceFor(kRespondScene);
    ASSERT_TRUE(device);
    auto app = device->application("com.example.live");
    tapAt(*app, c.point.x, c.point.y);
    EXPECT_EQ(byIdentifier(*app->snapshot(), "status")->label, c.status);
    EXPECT_EQ(device->focusedIdentifier("com.example.live"),
              c.focus ? std::optional<std::string>(c.focus) : std::nullopt);
  }
}

TEST(TouchRouting, TouchesKeyIsCheckedWhenTheSceneLoads) {
  for (const char* bad : {R"("grab")", "true", R"("Take")"}) {
    const std::string scene =
        std::string(R"({"apps": [{"bundle": "com.x", "tree": [
          {"type": "button", "touches": )") +
        bad + "}]}]}";
    auto device =
        SimDevice::fromJson(scene, ".", "s.json", ClockMode::kVirtual);
    ASSERT_FALSE(device.ok()) << bad;
    EXPECT_EQ(device.error().message,
              std::string("s.json: /apps/0/tree/0/touches: expected "
                          "\"take\", \"block\" or \"pass\", got ") +
                  bad);
  }
}

// A page under a full-screen container listed after it, a toolbar and a
// button lying over the page, a button under the page, a page nested in it
// with a link of its own (in the outer page's coordinates), a page of its
// own in a later web view beside it, and a still later one lying over part
// of that.
constexpr char kDragScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "button", "identifier": "beneath", "frame": [0, 100, 390, 50]},
    {"type": "webView", "identifier": "page", "frame": [0, 100, 390, 500],
     "content": [390, 2000], "children": [
      {"type": "link", "identifier": "link", "frame": [10, 20, 200, 40]},
      {"type": "staticText", "identifier": "text", "frame": [10, 80, 200, 40]},
      {"type": "webView", "identifier": "inner", "frame": [0, 200, 390, 100],
       "content": [390, 900], "children": [
        {"type": "link", "identifier": "innerLink",
         "frame": [10, 210, 100, 20]}]}]},
    {"type": "webView", "identifier": "side", "frame": [0, 620, 390, 100],
     "content": [390, 1000], "children": [
      {"type": "staticText", "identifier": "sideText",
       "frame": [10, 10, 100, 20]}]},
    {"type": "webView", "identifier": "upper", "frame": [0, 680, 390, 60],
     "content": [390, 600], "children": [
      {"type": "staticText", "identifier": "upperText",
       "frame": [10, 10, 100, 20]}]},
    {"type": "other", "identifier": "overlay", "frame": [0, 0, 390, 844]},
    {"type": "toolbar", "identifier": "tools", "frame": [0, 550, 390, 50]},
    {"type": "button", "identifier": "floating", "frame": [300, 400, 60, 60]}]}]
})";

TEST(DragRouting, ScrollsThePageUnderTheStartUnlessSomethingOverItHolds) {
  struct Case {
    const char* what;
    Point from;
    const char* scrolled;  // the web view whose offset moved, or null
  };
  const std::vector<Case> cases = {
      {"an empty part of the page, under the overlay", {200, 300}, "page"},
      {"the page's own link", {50, 130}, "page"},
      {"the page's own text", {50, 190}, "page"},
      {"a nested page scrolls its outer one", {50, 350}, "page"},
      {"a link in a nested page scrolls the outer one", {50, 320}, "page"},
      {"a button under the page", {50, 110}, "page"},
      {"a toolbar over the page", {50, 570}, nullptr},
      {"a button over the page", {320, 420}, nullptr},
      {"the later web view's page", {50, 650}, "side"},
      {"where two pages overlap, the upper one alone", {200, 710}, "upper"},
      {"no page under the start", {50, 800}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = deviceFor(kDragScene);
    ASSERT_TRUE(device);
    auto app = device->application("com.example.live");
    auto origin = app->coordinateWithNormalizedOffset({0, 0});
    auto end = origin->coordinateWithOffset({c.from.x, c.from.y - 40});
    origin->coordinateWithOffset({c.from.x, c.from.y})
        ->pressForDurationThenDragToCoordinate(0.05, *end, 400, 0);
    // A text or link on each page shows where the page moved.
    auto snapshot = app->snapshot();
    const double pageMoved = 120 - byIdentifier(*snapshot, "link")->frame.y;
    const double sideMoved = 630 - byIdentifier(*snapshot, "sideText")->frame.y;
    const double upperMoved =
        690 - byIdentifier(*snapshot, "upperText")->frame.y;
    const std::string scrolled = c.scrolled ? c.scrolled : "";
    EXPECT_EQ(pageMoved, scrolled == "page" ? 40 : 0);
    EXPECT_EQ(sideMoved, scrolled == "side" ? 40 : 0);
    EXPECT_EQ(upperMoved, scrolled == "upper" ? 40 : 0);
    // The nested page moves with its outer one, never by itself.
    EXPECT_EQ(310 - byIdentifier(*snapshot, "innerLink")->frame.y, pageMoved);
  }
}

// A hidden page over a shown one, and a page that sticks out of its
// container.
constexpr char kHiddenPagesScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "webView", "frame": [0, 100, 390, 200], "content": [390, 1000],
     "children": [
      {"type": "staticText", "identifier": "shown", "frame": [10, 10, 100, 20]}]},
    {"type": "webView", "visible": false, "frame": [0, 100, 390, 200],
     "content": [390, 1000], "children": [
      {"type": "staticText", "identifier": "hidden",
       "frame": [10, 10, 100, 20]}]},
    {"type": "other", "frame": [0, 400, 390, 100], "children": [
      {"type": "webView", "frame": [0, 400, 390, 300], "content": [390, 1000],
       "children": [
        {"type": "staticText", "identifier": "sticking",
         "frame": [10, 10, 100, 20]}]}]}]}]
})";

TEST(DragRouting, HiddenPagesAndPagesOutsideTheirContainerStayPut) {
  struct Case {
    const char* what;
    Point from;
    const char* scrolled;  // the text whose page moved, or null
  };
  const std::vector<Case> cases = {
      {"the shown page under a hidden one", {200, 200}, "shown"},
      {"a page inside its container", {200, 450}, "sticking"},
      {"the same page where it sticks out", {200, 600}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = deviceFor(kHiddenPagesScene);
    ASSERT_TRUE(device);
    auto app = device->application("com.example.live");
    auto origin = app->coordinateWithNormalizedOffset({0, 0});
    origin->coordinateWithOffset({c.from.x, c.from.y})
        ->pressForDurationThenDragToCoordinate(
            0.05, *origin->coordinateWithOffset({c.from.x, c.from.y - 40}), 400,
            0);
    auto snapshot = app->snapshot();
    ASSERT_OK(snapshot);
    const std::vector<std::pair<const char*, double>> tops = {
        {"shown", 110}, {"hidden", 110}, {"sticking", 410}};
    for (const auto& [text, top] : tops) {
      const bool moved = c.scrolled && std::string(c.scrolled) == text;
      EXPECT_EQ(byIdentifier(*snapshot, text)->frame.y, moved ? top - 40 : top)
          << text;
    }
  }
}

// A button that shows a page each time it is tapped, over the last one.
constexpr char kShownPagesScene[] = R"({
  "apps": [{"bundle": "com.example.live", "tree": [
    {"type": "button", "identifier": "more", "frame": [0, 700, 390, 44],
     "on_tap": [{"show": {"type": "webView", "frame": [0, 100, 390, 500],
                          "content": [390, 2000], "children": [
        {"type": "staticText", "label": "top", "frame": [10, 20, 200, 40]}]}}]}]}]
})";

TEST(DragRouting, AShownPageScrollsAloneNotTheOnesShownAfterIt) {
  auto device = deviceFor(kShownPagesScene);
  ASSERT_TRUE(device);
  auto app = device->application("com.example.live");
  tapAt(*app, 100, 720);
  auto origin = app->coordinateWithNormalizedOffset({0, 0});
  origin->coordinateWithOffset({200, 300})
      ->pressForDurationThenDragToCoordinate(
          0.05, *origin->coordinateWithOffset({200, 200}), 400, 0);
  tapAt(*app, 100, 720);
  // The first page moved by the drag; the one shown after it starts at the
  // top, as the action's node says.
  auto snapshot = app->snapshot();
  ASSERT_OK(snapshot);
  std::vector<double> tops;
  for (const Snapshot& child : snapshot->children) {
    if (child.elementType == ElementType::kWebView) {
      tops.push_back(child.children.at(0).frame.y);
    }
  }
  EXPECT_EQ(tops, (std::vector<double>{20, 120}));
}

// Element taps and isHittable. One screen holds an element for each rule:
// shown and free, hidden, inside a hidden group, under a later node that
// takes, blocks or lets touches pass, of no width, and rows cut by their table
// (one wholly outside it, one half outside it over a control below the table),
// all in a window that lets touches pass, as captures list them.
// The same app under a system alert, and with a sheet shown, in variants.
constexpr char kHittableTree[] = R"([
  {"type": "window", "frame": [0, 0, 390, 844], "children": [
    {"type": "button", "label": "Free", "frame": [20, 60, 100, 30]},
    {"type": "button", "label": "Hidden", "visible": false,
     "frame": [20, 100, 100, 30]},
    {"type": "other", "visible": false, "frame": [0, 140, 390, 40],
     "children": [
      {"type": "button", "label": "In hidden", "visible": true,
       "frame": [20, 140, 100, 30]}]},
    {"type": "button", "label": "Under taker", "frame": [20, 190, 100, 30]},
    {"type": "button", "label": "Taker", "frame": [0, 185, 390, 40]},
    {"type": "button", "label": "Under bar", "frame": [20, 240, 100, 30]},
    {"type": "toolbar", "frame": [0, 235, 390, 40]},
    {"type": "button", "label": "Under pane", "frame": [20, 290, 100, 30]},
    {"type": "other", "frame": [0, 285, 390, 40]},
    {"type": "button", "label": "No width", "frame": [20, 340, 0, 30]},
    {"type": "button", "label": "Below list", "frame": [0, 500, 390, 60]},
    {"type": "table", "frame": [0, 400, 390, 100], "children": [
      {"type": "button", "label": "Row half", "frame": [0, 480, 390, 40]},
      {"type": "button", "label": "", "frame": [0, 600, 390, 40]},
      {"type": "button", "label": "Row out", "frame": [0, 640, 390, 40]}]}]}
  ])";

// The taps the device recorded (its issues are events too).
std::vector<json> tapsOf(const SimDevice& device) {
  std::vector<json> taps;
  for (const json& event : device.events()) {
    if (event["event"] == "tap") taps.push_back(event);
  }
  return taps;
}

std::string hittableScene(const char* over) {
  json apps = json::array();
  apps.push_back(
      {{"bundle", "com.example.live"}, {"tree", json::parse(kHittableTree)}});
  if (std::string(over) == "alert") {
    const json alert = {{"type", "alert"},
                        {"frame", {50, 300, 290, 200}},
                        {"children",
                         {{{"type", "button"},
                           {"label", "Allow"},
                           {"frame", {50, 450, 290, 50}}}}}};
    apps.insert(apps.begin(), json{{"bundle", "com.apple.springboard"},
                                   {"tree", json::array({alert})}});
  }
  if (std::string(over) == "sheet") {
    apps[0]["tree"][0]["children"].push_back(
        {{"type", "sheet"},
         {"frame", {0, 700, 390, 144}},
         {"children",
          {{{"type", "button"},
            {"label", "In sheet"},
            {"frame", {20, 720, 350, 44}}}}}});
  }
  return json{{"apps", apps}}.dump();
}

TEST(ElementTaps, TapOnlyWhereATouchReachesTheElement) {
  struct Case {
    const char* what;
    const char* over;  // "", "alert" or "sheet"
    const char* bundle;
    const char* label;
    bool hittable;
    Point at;  // where the tap lands, when it does
  };
  const char* live = "com.example.live";
  const std::vector<Case> cases = {
      {"shown and free", "", live, "Free", true, {70, 75}},
      {"hidden", "", live, "Hidden", false, {}},
      {"inside a hidden group", "", live, "In hidden", false, {}},
      {"under a node that takes touches", "", live, "Under taker", false, {}},
      {"under a node that blocks touches", "", live, "Under bar", false, {}},
      {"under a node that lets touches pass",
       "",
       live,
       "Under pane",
       true,
       {70, 305}},
      {"of no width", "", live, "No width", false, {}},
      {"wholly outside its table", "", live, "Row out", false, {}},
      {"half outside its table: the part inside",
       "",
       live,
       "Row half",
       true,
       {195, 490}},
      {"under a shown alert", "alert", live, "Free", false, {}},
      {"inside the shown alert",
       "alert",
       kSpringboard,
       "Allow",
       true,
       {195, 475}},
      {"outside a shown sheet", "sheet", live, "Free", false, {}},
      {"inside the shown sheet", "sheet", live, "In sheet", true, {195, 742}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = deviceFor(hittableScene(c.over));
    ASSERT_TRUE(device);
    auto element = device->application(c.bundle)
                       ->descendantsMatchingType(ElementType::kButton)
                       ->matchingLabel(c.label)
                       ->firstMatch();
    ASSERT_TRUE(element->exists());
    EXPECT_EQ(element->isHittable(), c.hittable);
    // Asking taps nothing.
    EXPECT_TRUE(tapsOf(*device).empty());
    EXPECT_TRUE(device->issues().empty());
    element->tap();
    if (c.hittable) {
      EXPECT_TRUE(device->issues().empty());
      ASSERT_EQ(tapsOf(*device).size(), 1u);
      const json event = tapsOf(*device).back();
      EXPECT_EQ(event["point"], json({c.at.x, c.at.y}));
      EXPECT_EQ(event["hit"]["label"], c.label);
    } else {
      EXPECT_TRUE(tapsOf(*device).empty());
      EXPECT_EQ(
          device->issues(),
          (std::vector<std::string>{std::string("Failed to tap ") + c.label +
                                    ": the element is not hittable."}));
    }
  }
}

// The issue names an element without a label by its type; one that is
// gone is not hittable either, and its tap says it is not found.
TEST(ElementTaps, TheIssueNamesTheElementOrItsType) {
  auto device = deviceFor(hittableScene(""));
  ASSERT_TRUE(device);
  auto buttons = device->application("com.example.live")
                     ->descendantsMatchingType(ElementType::kButton);
  auto unlabelled = buttons->matchingLabel("")->firstMatch();
  ASSERT_TRUE(unlabelled->exists());
  unlabelled->tap();
  auto gone = buttons->matchingLabel("Nowhere")->firstMatch();
  EXPECT_FALSE(gone->isHittable());
  EXPECT_EQ(device->issues(),
            (std::vector<std::string>{
                "Failed to tap button: the element is not hittable."}));
  gone->tap();
  ASSERT_EQ(device->issues().size(), 2u);
  EXPECT_EQ(device->issues()[1].rfind("No matches found for ", 0), 0u);
  EXPECT_TRUE(tapsOf(*device).empty());
}

}  // namespace
}  // namespace pelmot::platform::sim
