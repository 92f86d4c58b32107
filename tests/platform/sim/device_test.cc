#include "platform/sim/device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/snapshots.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;
using testing::byIdentifier;
using testing::byLabel;
using testing::deviceFor;
using testing::tapAt;

// A permission alert over an app with a button that counts its taps, a
// small overlay app on top, and an app in the background.
constexpr char kAlertScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "label": "Allow?", "frame": [50, 300, 290, 200],
       "children": [
        {"type": "staticText", "label": "Needed for reminders.",
         "frame": [60, 320, 270, 40]},
        {"type": "button", "label": "Don't Allow", "identifier": "deny",
         "frame": [50, 450, 145, 50], "on_tap": [{"dismiss": true}]},
        {"type": "button", "label": "Allow", "identifier": "allow",
         "frame": [195, 450, 145, 50], "on_tap": [{"dismiss": true}]}]}]},
    {"bundle": "com.example.shop", "tree": [
      {"type": "staticText", "label": "idle", "identifier": "status",
       "frame": [20, 20, 200, 20]},
      {"type": "button", "label": "Go", "identifier": "go",
       "frame": [20, 460, 100, 40],
       "on_tap": [{"set": "status", "label": "went"}]},
      {"type": "button", "label": "Under", "frame": [20, 600, 100, 40],
       "on_tap": [{"set": "status", "label": "under"}]}]},
    {"bundle": "com.example.overlay", "tree": [
      {"type": "button", "label": "Bubble", "frame": [300, 700, 60, 60],
       "on_tap": [{"set": "status", "label": "bubble",
                   "app": "com.example.shop"}]}]},
    {"bundle": "com.example.hidden", "state": 3, "tree": [
      {"type": "button", "label": "Everywhere", "frame": [0, 0, 390, 844],
       "on_tap": [{"set": "status", "label": "hidden",
                   "app": "com.example.shop"}]}]}
  ]
})";

class DeviceTest : public ::testing::Test {
 protected:
  void load(const char* scene) {
    device_ = deviceFor(scene);
    ASSERT_TRUE(device_);
    springboard_ = device_->application("com.apple.springboard");
    shop_ = device_->application("com.example.shop");
  }
  std::string status() {
    return byIdentifier(*shop_->snapshot(), "status")->label;
  }

  std::unique_ptr<SimDevice> device_;
  std::shared_ptr<Application> springboard_;
  std::shared_ptr<Application> shop_;
};

TEST_F(DeviceTest, AlertButtonWithDismissRemovesTheAlert) {
  load(kAlertScene);
  auto alert = springboard_->alerts()->firstMatch();
  ASSERT_TRUE(alert->exists());
  auto allow = alert->descendantsMatchingType(ElementType::kButton)
                   ->matchingLabel("Allow")
                   ->elementBoundByIndex(0);
  allow->tap();
  EXPECT_FALSE(alert->exists());
  EXPECT_FALSE(allow->exists());
  EXPECT_EQ(springboard_->alerts()->count(), 0u);
  EXPECT_EQ(device_->events(),
            (std::vector<json>{{{"event", "tap"},
                                {"point", {267.5, 475.0}},
                                {"app", "com.apple.springboard"},
                                {"hit",
                                 {{"type", "button"},
                                  {"label", "Allow"},
                                  {"identifier", "allow"}}}}}));
  EXPECT_TRUE(device_->issues().empty());
}

TEST_F(DeviceTest, AlertTakesEveryTouchUntilDismissed) {
  load(kAlertScene);
  tapAt(*shop_, 40, 620);  // the app's "Under" button, outside the alert
  EXPECT_EQ(status(), "idle");
  EXPECT_EQ(device_->events().back()["app"], "com.apple.springboard");
  EXPECT_TRUE(device_->events().back()["hit"].is_null());
  tapAt(*shop_, 30, 470);  // "Go", beside the alert
  EXPECT_EQ(status(), "idle");
  tapAt(*shop_, 100, 470);  // "Don't Allow"
  EXPECT_EQ(springboard_->alerts()->count(), 0u);
  tapAt(*shop_, 30, 470);
  EXPECT_EQ(status(), "went");
}

TEST_F(DeviceTest, TouchesFallThroughOverlaysButNotToBackgroundApps) {
  load(kAlertScene);
  springboard_->alerts()
      ->firstMatch()
      ->descendantsMatchingType(ElementType::kButton)
      ->firstMatch()
      ->tap();
  tapAt(*shop_, 320, 720);  // the overlay's bubble
  EXPECT_EQ(status(), "bubble");
  tapAt(*shop_, 40, 620);  // nothing of the overlay here: the shop gets it
  EXPECT_EQ(status(), "under");
  EXPECT_EQ(device_->events().back()["app"], "com.example.shop");
  // Brought to the front, the hidden app takes every touch.
  device_->setAppState("com.example.hidden", AppState::kRunningForeground);
  tapAt(*shop_, 40, 620);
  EXPECT_EQ(status(), "hidden");
}

constexpr char kSheetScene[] = R"({
  "apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "staticText", "label": "idle", "identifier": "status"},
    {"type": "button", "label": "Open", "frame": [20, 100, 350, 44],
     "on_tap": [{"show": {"type": "sheet", "identifier": "save",
       "frame": [0, 400, 390, 444], "children": [
         {"type": "button", "label": "Save", "frame": [20, 700, 350, 44],
          "on_tap": [{"set": "status", "label": "saved"},
                     {"dismiss": true}]}]}}]},
    {"type": "button", "label": "Behind", "frame": [20, 500, 350, 44],
     "on_tap": [{"set": "status", "label": "behind"}]}]}]
})";

TEST_F(DeviceTest, ShownSheetIsModal) {
  load(kSheetScene);
  auto sheet = shop_->sheets()->firstMatch();
  EXPECT_FALSE(sheet->exists());
  shop_->descendantsMatchingType(ElementType::kButton)
      ->matchingLabel("Open")
      ->firstMatch()
      ->tap();
  ASSERT_TRUE(sheet->exists());
  tapAt(*shop_, 40, 120);  // "Open" again, outside the sheet: absorbed
  EXPECT_EQ(shop_->sheets()->count(), 1u);
  tapAt(*shop_, 40, 520);  // "Behind", now under the sheet
  EXPECT_EQ(status(), "idle");
  sheet->descendantsMatchingType(ElementType::kButton)->firstMatch()->tap();
  EXPECT_EQ(status(), "saved");
  EXPECT_FALSE(sheet->exists());
  tapAt(*shop_, 40, 520);
  EXPECT_EQ(status(), "behind");
}

// Overlapping siblings, a child outside its parent's frame, and a page
// whose content scrolls out of its web view.
constexpr char kHitScene[] = R"({
  "apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "other", "label": "panel", "frame": [0, 0, 200, 200],
     "children": [
      {"type": "button", "label": "under", "frame": [10, 10, 100, 100]},
      {"type": "button", "label": "over", "frame": [50, 50, 100, 100],
       "children": [{"type": "image", "label": "icon",
                     "frame": [60, 60, 20, 20]}]},
      {"type": "staticText", "label": "outside", "frame": [300, 10, 50, 50]}]},
    {"type": "webView", "label": "page", "frame": [0, 300, 390, 200],
     "offset": [0, 100], "content": [390, 1000], "children": [
      {"type": "link", "label": "scrolled away", "frame": [0, 10, 100, 50]},
      {"type": "link", "label": "visible", "frame": [0, 150, 100, 50]}]},
    {"type": "other", "label": "zero-sized holder", "children": [
      {"type": "button", "label": "held", "frame": [300, 600, 50, 50]}]}]}]
})";

TEST_F(DeviceTest, TouchReachesTheTopmostNodeThatTakesIt) {
  load(kHitScene);
  struct Case {
    Point point;
    const char* hit;  // label, or null for no node
  };
  const std::vector<Case> cases = {
      {{20, 20}, "under"},
      {{60, 60}, "over"},      // the image lets it pass to its button
      {{55, 55}, "over"},      // the later sibling lies over "under"
      {{180, 180}, nullptr},   // only the panel, which lets it pass
      {{320, 20}, nullptr},    // a text, outside its parent: passes
      {{10, 250}, nullptr},    // "scrolled away" shows at y 210..260,
                               // above its web view: clipped
      {{10, 270}, nullptr},    // nothing but the root: no app takes it
      {{10, 360}, "visible"},  // page y 150 shows at 350
      {{200, 360}, nullptr},   // the page itself lets it pass
      {{310, 610}, "held"},
  };
  for (const Case& c : cases) {
    tapAt(*shop_, c.point.x, c.point.y);
    const json event = device_->events().back();
    if (c.hit) {
      EXPECT_EQ(event["hit"]["label"], c.hit) << c.point.x << "," << c.point.y;
    } else {
      EXPECT_TRUE(event["hit"].is_null()) << c.point.x << "," << c.point.y;
    }
  }
}

TEST_F(DeviceTest, BoundElementsResolveWhenUsed) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "button", "label": "A", "identifier": "a", "frame": [0, 0, 10, 10]},
    {"type": "button", "label": "B", "identifier": "b", "frame": [0, 20, 10, 10]}
  ]}]})");
  auto buttons = shop_->descendantsMatchingType(ElementType::kButton);
  auto second = buttons->elementBoundByIndex(1);
  auto first = buttons->firstMatch();
  ASSERT_EQ(second->snapshot()->label, "B");
  ASSERT_OK(device_->perform("com.example.shop", {{"remove", "a"}}));
  // The same handles now stand for other nodes, or for none.
  EXPECT_EQ(first->snapshot()->label, "B");
  EXPECT_FALSE(second->exists());
  EXPECT_FALSE(second->snapshot().ok());
  ASSERT_OK(device_->addNode("com.example.shop", "",
                             {{"type", "button"}, {"label", "C"}}));
  EXPECT_EQ(second->snapshot()->label, "C");
  EXPECT_EQ(buttons->count(), 2u);
  EXPECT_EQ(buttons->allElementsBoundByIndex().size(), 2u);
}

// A query's elements, once bound, are found again without a walk each; they
// must still follow every change the screen makes by itself: nodes born and
// ended by the clock, ticking labels, the keyboard shown after its delay,
// and seed calls.
TEST_F(DeviceTest, BoundElementsFollowTheClockTicksAndKeyboard) {
  load(R"({"apps": [{"bundle": "com.example.shop",
    "keyboard": {"show_delay": 1, "accessory": false},
    "tree": [
      {"type": "sheet", "label": "Early", "until": 2},
      {"type": "sheet", "label": "Late", "after": 1, "until": 3},
      {"type": "button", "label": "Spin", "ticks": true},
      {"type": "textField", "identifier": "f", "frame": [0, 0, 390, 44]}]}]})");
  auto sheets = shop_->sheets();
  auto first = sheets->elementBoundByIndex(0);
  auto second = sheets->elementBoundByIndex(1);
  auto label = [](const std::shared_ptr<Element>& e) {
    auto snapshot = e->snapshot();
    return snapshot.ok() ? snapshot->label : std::string("<none>");
  };
  EXPECT_EQ(sheets->count(), 1u);
  EXPECT_EQ(label(first), "Early");
  EXPECT_FALSE(second->exists());
  device_->advance(1);
  EXPECT_TRUE(second->exists());
  EXPECT_EQ(label(second), "Late");
  EXPECT_EQ(sheets->count(), 2u);
  device_->advance(1);
  EXPECT_EQ(label(first), "Late");
  EXPECT_FALSE(second->exists());

  // Each snapshot moves the ticking label on.
  const Result<Snapshot> ticked = shop_->snapshot();
  ASSERT_OK(ticked);
  const Snapshot* spin = testing::findNode(*ticked, [](const Snapshot& node) {
    return node.label.rfind("Spin ", 0) == 0;
  });
  ASSERT_TRUE(spin);
  auto spinning = shop_->descendantsMatchingType(ElementType::kButton)
                      ->matchingLabel(spin->label);
  EXPECT_EQ(spinning->count(), 1u);
  (void)shop_->snapshot();
  EXPECT_EQ(spinning->count(), 0u);

  // The keyboard's buttons join the app's once its delay has passed (and
  // the sheets, which are modal, have gone).
  device_->advance(1);
  EXPECT_EQ(sheets->count(), 0u);
  auto buttons = shop_->descendantsMatchingType(ElementType::kButton);
  EXPECT_EQ(buttons->count(), 1u);
  tapAt(*shop_, 10, 10);
  EXPECT_EQ(buttons->count(), 1u);
  device_->advance(1);
  EXPECT_EQ(buttons->count(), 4u);  // shift, delete, Return
  ASSERT_OK(device_->addNode("com.example.shop", "", {{"type", "button"}}));
  EXPECT_EQ(buttons->count(), 5u);
}

// A scroll moves the nodes of its page only: the elements bound to a
// query keep where they are found across a drag of another page, and
// those in the page dragged follow it, on two pages and in the nested one.
TEST_F(DeviceTest, BoundElementsFollowTheirOwnPageAcrossScrolls) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "button", "label": "Out", "frame": [0, 0, 100, 40]},
    {"type": "webView", "frame": [0, 100, 390, 300], "content": [390, 2000],
     "children": [{"type": "link", "label": "A", "frame": [10, 500, 100, 40]},
       {"type": "webView", "frame": [0, 600, 390, 100], "children": [
         {"type": "link", "label": "Nested", "frame": [10, 620, 90, 20]}]}]},
    {"type": "webView", "frame": [0, 450, 390, 300], "content": [390, 2000],
     "children": [
       {"type": "link", "label": "B", "frame": [10, 50, 100, 40]}]}]}]})");
  // Without a label to compare, a query's list is not made again for the
  // snapshots that read the frames.
  auto links = shop_->descendantsMatchingType(ElementType::kLink);
  const auto out = shop_->descendantsMatchingType(ElementType::kButton)
                       ->elementBoundByIndex(0);
  const auto a = links->elementBoundByIndex(0);
  const auto nested = links->elementBoundByIndex(1);
  const auto b = links->elementBoundByIndex(2);
  auto y = [](const std::shared_ptr<Element>& e) {
    auto snapshot = e->snapshot();
    return snapshot.ok() ? snapshot->frame.y : -1.0;
  };
  auto drag = [&](double x, double fromY, double toY) {
    auto to = platform::screenCoordinate(*shop_, {x, toY});
    platform::screenCoordinate(*shop_, {x, fromY})
        ->pressForDurationThenDragToCoordinate(0.1, *to, 1000, 0.1);
  };
  const std::vector<std::shared_ptr<Element>> all{out, a, nested, b};
  auto ys = [&] {
    std::vector<double> seen;
    for (const auto& e : all) seen.push_back(y(e));
    return seen;
  };
  EXPECT_EQ(ys(), (std::vector<double>{0, 600, 720, 500}));
  drag(195, 600, 500);  // the second page, 100 up
  EXPECT_EQ(ys(), (std::vector<double>{0, 600, 720, 400}));
  drag(195, 350, 200);  // the first page, 150 up, with its nested one
  EXPECT_EQ(ys(), (std::vector<double>{0, 450, 570, 400}));
  drag(195, 600, 650);  // the second page again, 50 down
  EXPECT_EQ(ys(), (std::vector<double>{0, 450, 570, 450}));
}

TEST_F(DeviceTest, LabelsMatchUnderCanonicalEquivalence) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "other", "children": [
      {"type": "button", "label": "Caf\u00e9"},
      {"type": "button", "label": "Cafe"},
      {"type": "button", "label": "Cafe\u0301"}]}]}]})");
  auto buttons = shop_->descendantsMatchingType(ElementType::kButton);
  EXPECT_EQ(buttons->matchingLabel("Cafe\xCC\x81")->count(), 2u);
  EXPECT_EQ(buttons->matchingLabel("Caf\xC3\xA9")->count(), 2u);
  EXPECT_EQ(buttons->matchingLabel("Cafe")->count(), 1u);
  EXPECT_EQ(buttons->matchingLabel("caf\xC3\xA9")->count(), 0u);
  EXPECT_EQ(shop_->descendantsMatchingType(ElementType::kAny)->count(), 4u);
}

TEST_F(DeviceTest, MissingElementTapRecordsIssueAndDoesNothing) {
  load(kSheetScene);
  std::vector<std::string> hooked;
  device_->setIssueHook([&](const std::string& d) { hooked.push_back(d); });
  auto missing = shop_->sheets()->firstMatch();
  missing->tap();
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].rfind("No matches found for ", 0), 0u) << hooked[0];
  EXPECT_NE(hooked[0].find("com.example.shop"), std::string::npos);
  EXPECT_EQ(device_->issues(), hooked);
  ASSERT_EQ(device_->events().size(), 1u);
  EXPECT_EQ(device_->events()[0]["event"], "issue");
  EXPECT_EQ(shop_->sheets()->count(), 0u);
}

TEST_F(DeviceTest, SnapshotsAreCopiesWithSecureFieldsMasked) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "secureTextField", "identifier": "pw", "value": "pa\u0308ss",
     "placeholder": "Password"},
    {"type": "textField", "identifier": "name", "value": "Ann"}]}]})");
  auto before = shop_->snapshot();
  ASSERT_OK(before);
  // Four user-perceived characters, one of them two code points.
  EXPECT_EQ(*byIdentifier(*before, "pw")->textValue(),
            "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(*byIdentifier(*before, "name")->textValue(), "Ann");
  EXPECT_EQ(device_->fieldText("com.example.shop", "pw"), "pa\u0308ss");
  ASSERT_OK(
      device_->perform("com.example.shop", {{"set", "name"}, {"value", "Bo"}}));
  EXPECT_EQ(*byIdentifier(*before, "name")->textValue(), "Ann");
  EXPECT_EQ(*byIdentifier(*shop_->snapshot(), "name")->textValue(), "Bo");
}

TEST_F(DeviceTest, AppsThatCannotBeRead) {
  load(R"({"apps": [{"bundle": "a", "state": 1}, {"bundle": "b", "state": 0},
                    {"bundle": "c", "state": 2, "tree": [{"type": "button"}]}]})");
  for (const char* bundle : {"a", "b", "com.not.installed"}) {
    auto app = device_->application(bundle);
    EXPECT_FALSE(app->snapshot().ok()) << bundle;
    EXPECT_FALSE(app->exists()) << bundle;
    EXPECT_EQ(app->descendantsMatchingType(ElementType::kAny)->count(), 0u);
  }
  EXPECT_EQ(device_->application("com.not.installed")->state(),
            AppState::kNotRunning);
  auto background = device_->application("c");
  EXPECT_EQ(background->state(), AppState::kRunningBackgroundSuspended);
  EXPECT_OK(background->snapshot());
}

TEST_F(DeviceTest, SnapshotFaultSwitches) {
  load(R"({"apps": [{"bundle": "always", "snapshot_fails": true},
                    {"bundle": "twice", "snapshot_fails": 2}]})");
  auto always = device_->application("always");
  auto twice = device_->application("twice");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(always->snapshot().ok());
  EXPECT_FALSE(twice->snapshot().ok());
  EXPECT_FALSE(twice->snapshot().ok());
  EXPECT_OK(twice->snapshot());
  device_->setSnapshotFails("twice", 1);
  EXPECT_FALSE(twice->snapshot().ok());
  EXPECT_OK(twice->snapshot());
  device_->setSnapshotFails("always", 0);
  EXPECT_OK(always->snapshot());
}

TEST_F(DeviceTest, SnapshotDelayAdvancesTheVirtualClock) {
  load(R"({"apps": [{"bundle": "slow", "snapshot_delay": 1.5, "tree": [
    {"type": "button", "label": "late", "after": 1}]}]})");
  auto slow = device_->application("slow");
  const WallTime start = device_->now();
  auto snapshot = slow->snapshot();
  EXPECT_DOUBLE_EQ(secondsBetween(start, device_->now()), 1.5);
  // Taken once the delay has passed: the node that appears at 1 s is in.
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->children.size(), 1u);
}

TEST_F(DeviceTest, NodesLiveBetweenAfterAndUntilAndTickersNeverSettle) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "staticText", "label": "soon", "after": 2},
    {"type": "staticText", "label": "briefly", "until": 1},
    {"type": "activityIndicator", "label": "Loading", "identifier": "spin",
     "ticks": true}]}]})");
  auto labels = [&] {
    std::vector<std::string> out;
    auto snapshot = shop_->snapshot();
    for (const auto& c : snapshot->children) out.push_back(c.label);
    return out;
  };
  auto first = labels();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "briefly");
  EXPECT_NE(first[1], labels()[1]);  // every snapshot shows another label
  device_->advance(1);
  EXPECT_EQ(labels().size(), 1u);
  device_->advance(1);
  EXPECT_EQ(labels()[0], "soon");
}

TEST_F(DeviceTest, ActionsInOtherAppsAndStates) {
  load(R"({"apps": [
    {"bundle": "com.example.other", "state": 3, "tree": [
      {"type": "other", "identifier": "box"}]},
    {"bundle": "com.example.shop", "tree": [
      {"type": "button", "label": "Go", "frame": [0, 0, 100, 100],
       "on_tap": [{"show": {"type": "staticText", "label": "shown"},
                   "into": "box", "app": "com.example.other"},
                  {"state": "com.example.other", "to": 4}]}]}]})");
  tapAt(*shop_, 50, 50);
  auto other = device_->application("com.example.other");
  EXPECT_EQ(other->state(), AppState::kRunningForeground);
  EXPECT_TRUE(byLabel(*other->snapshot(), "shown"));
  // In front now, the other app is the top of the z-order.
  EXPECT_EQ(device_->bundles().back(), "com.example.other");
}

// Once a sleep bound of the clock has been reached (a job past its limit,
// a runner that is stopping), the device makes no step of any kind: nothing
// lands, nothing is recorded. Without the bound, the same steps land.
TEST_F(DeviceTest, PastASleepBoundTheDeviceMakesNoStep) {
  load(kAlertScene);
  struct Case {
    std::string name;
    std::function<void()> step;
  };
  const std::vector<Case> cases = {
      {"tap at a point", [&] { tapAt(*springboard_, 270, 475); }},
      {"tap on an element",
       [&] {
         springboard_->descendantsMatchingType(ElementType::kButton)
             ->elementBoundByIndex(1)
             ->tap();
       }},
      {"key", [&] { shop_->typeKey("a", 0); }},
      {"text", [&] { shop_->typeText("abc"); }},
      {"drag",
       [&] {
         auto from = shop_->coordinateWithNormalizedOffset({0.5, 0.5});
         auto to = shop_->coordinateWithNormalizedOffset({0.5, 0.1});
         from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
       }},
  };
  const int owner = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->clock().setSleepBound(&owner,
                                   [] { return WallTime(WallTime::min()); });
    const std::size_t before = device_->events().size();
    c.step();
    EXPECT_EQ(device_->events().size(), before);
    device_->clock().setSleepBound(&owner, {});
    c.step();
    EXPECT_GT(device_->events().size(), before);
  }
  // Only the unbounded taps reached the alert: its first tap closed it.
  EXPECT_EQ(springboard_->alerts()->count(), 0u);
}

// A drag cut short by the bound moves no page.
TEST_F(DeviceTest, ADragThatRunsIntoASleepBoundMovesNothing) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "webView", "identifier": "page", "frame": [0, 0, 390, 844],
     "content": [390, 5000], "children": [
       {"type": "staticText", "label": "Top", "frame": [10, 10, 100, 20]}]}]}]})");
  const auto offsetNow = [&] {
    return byLabel(*shop_->snapshot(), "Top")->frame.y;
  };
  const double before = offsetNow();
  const int owner = 0;
  // Ends a tenth of a second in: within the press and the move.
  const WallTime bound = plusSeconds(device_->now(), 0.1);
  device_->clock().setSleepBound(&owner, [bound] { return bound; });
  auto from = shop_->coordinateWithNormalizedOffset({0.5, 0.8});
  auto to = shop_->coordinateWithNormalizedOffset({0.5, 0.2});
  from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
  device_->clock().setSleepBound(&owner, {});
  EXPECT_EQ(offsetNow(), before);
  // Unbounded, the same drag scrolls.
  from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
  EXPECT_NE(offsetNow(), before);
}

// An event log line as the record in memory holds it: the device time
// every line carries, which must be there, taken off.
json withoutTime(json line) {
  EXPECT_TRUE(line.contains("t") && line["t"].is_number()) << line.dump();
  line.erase("t");
  return line;
}

TEST_F(DeviceTest, EventLogFileHasOneLinePerActionAndNoTypedText) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "textField", "identifier": "f", "frame": [0, 0, 390, 50],
     "rejects_text": true}]}]})");
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("sim_events_" + std::to_string(::getpid()) + "_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() +
        ".jsonl"))
          .string();
  std::filesystem::remove(path);
  ASSERT_OK(device_->openEventLog(path));
  tapAt(*shop_, 10, 10);
  shop_->typeText("hunter2");
  std::ifstream in(path);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    lines.push_back(withoutTime(json::parse(line)));
  }
  std::filesystem::remove(path);
  EXPECT_EQ(lines, device_->events());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_JSON(lines[1], (json{{"event", "text"},
                              {"app", "com.example.shop"},
                              {"characters", 7}}));
  EXPECT_EQ(lines[2]["event"], "issue");
  // The hook gets the description as it is, quoting the text.
  ASSERT_EQ(device_->issues().size(), 1u);
  EXPECT_NE(device_->issues()[0].find("\"hunter2\""), std::string::npos);
  EXPECT_NE(lines[2]["description"].get<std::string>().find("\"\u2026\""),
            std::string::npos);
  EXPECT_FALSE(device_->openEventLog("/nonexistent/dir/events").ok());
}

// The log names its run on its first line; every line carries the device
// time and the tags set while it was written, the record in memory neither.
// The watch sees each event with its time and the frame of the node a
// touch reached, where it lies on the screen.
TEST_F(DeviceTest, EventLogLinesCarryTheTimeTheTagsAndAFirstLine) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "webView", "frame": [0, 100, 390, 400], "content": [390, 2000],
     "children": [{"type": "button", "label": "Deep",
                   "frame": [10, 500, 100, 40]}]}]}]})");
  testing::TempDir dir("pelmot-device-log");
  const std::string path = dir.path() + "/events.jsonl";
  std::vector<std::optional<Rect>> reached;
  std::vector<double> times;
  device_->setEventWatch([&](const SimDevice::EventSeen& event) {
    reached.push_back(event.reached);
    times.push_back(event.t);
  });
  ASSERT_OK(device_->openEventLog(path, json{{"event", "run"}, {"n", 1}}));
  device_->advance(1.5);
  device_->setEventTags(json{{"seq", 7}});
  auto to = platform::screenCoordinate(*shop_, {195, 100});
  platform::screenCoordinate(*shop_, {195, 300})
      ->pressForDurationThenDragToCoordinate(0.1, *to, 1000, 0.1);
  device_->setEventTags(nullptr);
  tapAt(*shop_, 50, 410);  // where "Deep" lies once the page has moved
  device_->setEventWatch({});
  tapAt(*shop_, 1, 1);
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line));
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (json{{"event", "run"}, {"n", 1}, {"t", 0.0}}));
  EXPECT_EQ(lines[1]["seq"], 7);
  EXPECT_EQ(lines[1]["t"], 1.5);
  EXPECT_FALSE(lines[2].contains("seq"));
  EXPECT_GT(lines[2]["t"].get<double>(), 1.5);  // the drag took its time
  EXPECT_FALSE(device_->events()[0].contains("t"));
  EXPECT_FALSE(device_->events()[0].contains("seq"));
  ASSERT_EQ(reached.size(), 2u);  // the last tap came after the watch went
  EXPECT_EQ(times[0], 1.5);
  EXPECT_FALSE(reached[0].has_value());  // a web view lets touches pass
  ASSERT_TRUE(reached[1].has_value());
  EXPECT_EQ(lines[2]["hit"]["label"], "Deep");
  // The page scrolled 200 points: the button lies 200 higher on screen.
  EXPECT_EQ(*reached[1], (Rect{10, 100 + 500 - 200, 100, 40}));
}

// A look shows what a snapshot would, with none of its effects: no delay,
// no failure used up, no tick of a ticking label, nothing recorded.
TEST_F(DeviceTest, LookHasNoneOfASnapshotsEffects) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "activityIndicator", "label": "Loading", "ticks": true},
    {"type": "textField", "identifier": "f", "value": "typed",
     "visible": false}]}]})");
  device_->setSnapshotDelay("com.example.shop", 3);
  device_->setSnapshotFails("com.example.shop", 1);
  const WallTime before = device_->clock().now();
  const auto first = device_->look("com.example.shop");
  const auto again = device_->look("com.example.shop");
  EXPECT_EQ(device_->clock().now(), before);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->snapshot.children[0].label,
            again->snapshot.children[0].label);
  EXPECT_EQ(*first->snapshot.children[1].textValue(), "typed");
  EXPECT_EQ(first->hidden, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(device_->events().empty());
  EXPECT_FALSE(shop_->snapshot().ok());  // the one failure is still there
  EXPECT_FALSE(device_->look("com.example.none"));
}

// Memory keeps the most recent part of the record, so that a device serving
// for hours holds flat memory; the event log file keeps all of it.
TEST_F(DeviceTest, RecordKeepsTheMostRecentAndTheLogFileEverything) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": []}]})");
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("sim_record_" + std::to_string(::getpid()) + ".jsonl"))
          .string();
  std::filesystem::remove(path);
  ASSERT_OK(device_->openEventLog(path));
  constexpr int kTexts = 1300;  // a text event and an issue each
  for (int i = 0; i < kTexts; ++i) shop_->typeText(std::string(i % 7, 'x'));
  std::ifstream in(path);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(withoutTime(json::parse(line)));
  }
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 2u * kTexts);
  const std::vector<json> events = device_->events();
  ASSERT_EQ(events.size(), 1000u);
  EXPECT_EQ(events, std::vector<json>(lines.end() - 1000, lines.end()));
  EXPECT_EQ(device_->issues().size(), 1000u);
  device_->clearRecord();
  EXPECT_TRUE(device_->events().empty());
  EXPECT_TRUE(device_->issues().empty());
}

TEST_F(DeviceTest, HookMayCallBackIntoTheDevice) {
  load(kSheetScene);
  std::size_t seen = 0;
  device_->setIssueHook([&](const std::string&) {
    seen = device_->issues().size();
    EXPECT_EQ(shop_->sheets()->count(), 0u);
  });
  shop_->typeText("x");
  EXPECT_EQ(seen, 1u);
}

TEST_F(DeviceTest, SeedCallsFromOtherThreadsWhileTheUiRuns) {
  load(kSheetScene);
  std::atomic<bool> done{false};
  std::thread seeder([&] {
    for (int i = 0; !done; ++i) {
      device_->advance(0.01);
      device_->setAppState("com.example.shop", AppState::kRunningForeground);
      EXPECT_OK(device_->addNode(
          "com.example.shop", "",
          {{"type", "staticText"}, {"label", std::to_string(i)}}));
      EXPECT_OK(device_->perform("com.example.shop", {{"remove", "nothing"}}));
      (void)device_->events();
      (void)device_->issues();
      (void)device_->now();
    }
  });
  for (int i = 0; i < 200; ++i) {
    tapAt(*shop_, 40, 120);
    (void)shop_->snapshot();
    shop_->sheets()
        ->firstMatch()
        ->descendantsMatchingType(ElementType::kButton)
        ->firstMatch()
        ->tap();
    shop_->typeText("x");
  }
  done = true;
  seeder.join();
  EXPECT_EQ(device_->issues().size(), 200u);  // no field ever had focus
}

TEST(RealClock, SleepsAndSnapshotDelaysTakeRealTime) {
  auto device = SimDevice::fromJson(
      R"({"apps": [{"bundle": "slow", "snapshot_delay": 0.05}]})", ".",
      "<test scene>", ClockMode::kReal);
  ASSERT_OK(device);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_OK((*device)->application("slow")->snapshot());
  (*device)->sleepForTimeInterval(0.05);
  (*device)->advance(100);  // no effect on a real clock
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(100));
  // A real clock starts at the host's time of day and keeps to it.
  EXPECT_LT(std::chrono::abs(systemTimeOf((*device)->now()) -
                             std::chrono::system_clock::now()),
            std::chrono::seconds(5));
}

TEST(VirtualClock, StartsAtLoadAndMovesOnlyWhenTold) {
  const WallTime before = deviceTimeOf(std::chrono::system_clock::now());
  auto device = deviceFor(R"({"apps": []})");
  ASSERT_TRUE(device);
  const WallTime start = device->now();
  EXPECT_GE(start, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device->now(), start);
  device->sleepForTimeInterval(2);
  device->advance(0.5);
  device->sleepForTimeInterval(-1);  // ignored, as is NaN
  device->sleepForTimeInterval(std::nan(""));
  EXPECT_DOUBLE_EQ(secondsBetween(start, device->now()), 2.5);
}

TEST(ReplaceScene, KeepsRecordAndRejectsBadScenes) {
  auto device = deviceFor(R"({"apps": [{"bundle": "a"}]})");
  ASSERT_TRUE(device);
  device->application("a")->typeText("x");
  auto bad = device->replaceScene(R"({"apps": [{"bundle": 1}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "<scene>: /apps/0/bundle: expected a string, got 1");
  EXPECT_EQ(device->bundles().back(), "a");
  ASSERT_OK(device->replaceScene(R"({"apps": [{"bundle": "b"}]})"));
  EXPECT_EQ(device->bundles().back(), "b");
  EXPECT_EQ(device->issues().size(), 1u);
}

}  // namespace
}  // namespace pelmot::platform::sim
