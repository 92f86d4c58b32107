/*
 * Runs platform wrappers over a simulated device and checks what comes out at both ends. The
 * fixture builds a fresh device from one scene for each test. A test then acts through a wrapper's
 * handles and reads the outcome from the device itself, so a call that a wrapper swallowed shows
 * up as a difference. Issues raised on the way land in a shared list through a hook, which a test
 * has to install before it can expect any. The last part derives a wrapper that fails chosen
 * operations, to show that the rest still goes through.
 */
#include "platform/wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/snapshots.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;
using testing::byLabel;
using testing::deviceFor;

constexpr char kBundle[] = "com.example.page";

// The positions matter to the tests. The web view spans y 200 to 600, so a drag from y 500 to 400
// stays inside it, and its content of 2000 points leaves room to scroll. The point (30, 100) lies
// in the text field.
constexpr char kScene[] = R"({"apps": [{"bundle": "com.example.page", "tree": [
  {"type": "button", "label": "Go", "frame": [20, 40, 100, 40]},
  {"type": "textField", "identifier": "name", "frame": [20, 90, 350, 40]},
  {"type": "webView", "identifier": "page", "frame": [0, 200, 390, 400],
   "content": [390, 2000], "children": [
    {"type": "link", "label": "Top", "frame": [10, 220, 100, 30]}]}]}]})";

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = deviceFor(kScene);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests dereference `device_`
    // without checking it.
    ASSERT_TRUE(device_);
  }
  // Installs a hook on `platform` that keeps what it gets in `issues_`.
  void hook(Platform& platform) {
    // The hook captures the fixture, which outlives the wrappers that are local to a test body.
    platform.setIssueHook(
        [this](const std::string& d) { issues_.push_back(d); });
  }
  // Drags on `app` from (195, 500) up by 100 points, to a coordinate made
  // by `ends` (the app's own platform unless said otherwise).
  void dragUp(Application& app, Application& ends) {
    auto from =
        app.coordinateWithNormalizedOffset({0, 0})->coordinateWithOffset(
            {195, 500});
    // Only the end point comes from `ends`. Passing another wrapper's application gives a drag
    // whose two coordinates have different makers.
    auto to = ends.coordinateWithNormalizedOffset({0, 0})->coordinateWithOffset(
        {195, 400});
    from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
  }
  // Reads the device directly rather than through a wrapper, so a drag is judged by what really
  // moved.
  double linkY() {
    return byLabel(*device_->application(kBundle)->snapshot(), "Top")->frame.y;
  }
  std::unique_ptr<sim::SimDevice> device_;
  std::vector<std::string> issues_;
};

TEST_F(WrapperTest, EveryHandleHandedOutIsTheWrappers) {
  PlatformWrapper wrapper(*device_);
  auto app = wrapper.application(kBundle);
  auto buttons = app->descendantsMatchingType(ElementType::kButton);
  auto go = buttons->matchingLabel("Go");
  auto origin = app->coordinateWithNormalizedOffset({0, 0});
  // Each cast gives null for a handle that is not a wrapper, and the pair keeps that as false.
  // Only the bool is stored, because many of the handles are temporaries that are gone once the
  // list is built.
  const std::vector<std::pair<std::string, bool>> handles = {
      {"application", dynamic_cast<ApplicationWrapper*>(app.get())},
      {"descendants", dynamic_cast<QueryWrapper*>(buttons.get())},
      {"alerts", dynamic_cast<QueryWrapper*>(app->alerts().get())},
      {"sheets", dynamic_cast<QueryWrapper*>(app->sheets().get())},
      {"matching label", dynamic_cast<QueryWrapper*>(go.get())},
      {"first match", dynamic_cast<ElementWrapper*>(go->firstMatch().get())},
      {"bound by index",
       dynamic_cast<ElementWrapper*>(go->elementBoundByIndex(0).get())},
      {"all bound",
       dynamic_cast<ElementWrapper*>(go->allElementsBoundByIndex()[0].get())},
      {"element's query",
       dynamic_cast<QueryWrapper*>(
           go->firstMatch()->descendantsMatchingType(ElementType::kAny).get())},
      {"element's coordinate",
       dynamic_cast<CoordinateWrapper*>(
           go->firstMatch()->coordinateWithNormalizedOffset({0.5, 0.5}).get())},
      {"app's coordinate", dynamic_cast<CoordinateWrapper*>(origin.get())},
      {"offset", dynamic_cast<CoordinateWrapper*>(
                     origin->coordinateWithOffset({1, 2}).get())},
  };
  for (const auto& [name, wrapped] : handles) EXPECT_TRUE(wrapped) << name;
  EXPECT_EQ(go->allElementsBoundByIndex().size(), 1u);
  // Null stays null, so a caller can still test a handle for absence after wrapping.
  EXPECT_EQ(wrapper.wrapApplication(nullptr), nullptr);
  EXPECT_EQ(wrapper.wrapElement(nullptr), nullptr);
  EXPECT_EQ(wrapper.wrapQuery(nullptr), nullptr);
  EXPECT_EQ(wrapper.wrapCoordinate(nullptr), nullptr);
}

TEST_F(WrapperTest, ForwardsToTheDevice) {
  PlatformWrapper wrapper(*device_);
  hook(wrapper);
  auto app = wrapper.application(kBundle);
  EXPECT_EQ(app->state(), AppState::kRunningForeground);
  auto field =
      app->descendantsMatchingType(ElementType::kTextField)->firstMatch();
  EXPECT_TRUE(field->exists());
  // The tap gives the field focus, which typed text needs in order to land.
  field->tap();
  app->typeText("ab");
  // Command-A selects the "ab" typed before, so the "c" that follows replaces it. Without the key
  // or its flag the field would not end as just "c".
  app->typeKey("a", kCommandFlag);
  app->typeText("c");
  EXPECT_EQ(device_->fieldText(kBundle, "name"), "c");
  EXPECT_EQ(app->snapshot()->children.size(),
            device_->application(kBundle)->snapshot()->children.size());
  // The start is read through the wrapper and the end from the device, so the difference is 2 only
  // if both show the same clock and the sleep advanced it.
  const WallTime start = wrapper.now();
  wrapper.sleepForTimeInterval(2);
  EXPECT_NEAR(secondsBetween(start, device_->now()), 2, 1e-9);
  EXPECT_EQ(wrapper.preferredLanguages(), device_->preferredLanguages());
  EXPECT_EQ(wrapper.defaultSystemRoot(), device_->defaultSystemRoot());
  EXPECT_TRUE(issues_.empty());
}

TEST_F(WrapperTest, DragsToItsOwnCoordinatesReachTheDevice) {
  PlatformWrapper wrapper(*device_);
  // Passing `wrapper` itself would make overload resolution prefer the copy constructor. The base
  // reference selects the constructor that wraps a platform.
  Platform& inner = wrapper;
  PlatformWrapper outer(inner);
  hook(outer);
  const double top = linkY();
  auto app = wrapper.application(kBundle);
  dragUp(*app, *app);
  // The content follows the finger: a link at y 220 goes to 120 here and to 20 after the second
  // drag.
  EXPECT_EQ(linkY(), top - 100);
  // A wrapper over a wrapper unwraps one layer at each.
  auto outerApp = outer.application(kBundle);
  dragUp(*outerApp, *outerApp);
  EXPECT_EQ(linkY(), top - 200);
  EXPECT_TRUE(issues_.empty());
  int drags = 0;
  // Each comparison adds 0 or 1. Two in total shows that the drag through two layers reached the
  // device once, not once per layer.
  for (const json& event : device_->events()) drags += event["event"] == "drag";
  EXPECT_EQ(drags, 2);
}

TEST_F(WrapperTest, DragsToCoordinatesOfAnotherWrapperAreRefused) {
  PlatformWrapper wrapper(*device_);
  PlatformWrapper other(*device_);
  hook(wrapper);
  const double top = linkY();
  auto app = wrapper.application(kBundle);
  // Both wrappers stand over the same device, so it is the maker of the end coordinate, not the
  // device, that decides. The refusal is an issue on the wrapper whose coordinate starts the drag,
  // and the link stays put.
  dragUp(*app, *other.application(kBundle));
  EXPECT_EQ(linkY(), top);
  EXPECT_EQ(issues_, std::vector<std::string>{
                         "The drag's end coordinate was not made by this "
                         "device."});
}

TEST_F(WrapperTest, OneHookForTheDevicesIssuesAndTheWrappers) {
  PlatformWrapper wrapper(*device_);
  wrapper.raiseIssue("before any hook");  // goes nowhere
  hook(wrapper);
  auto app = wrapper.application(kBundle);
  app->typeText("x");  // no field has focus: the device's issue
  wrapper.raiseIssue("the wrapper's");
  // The exact list also shows that the issue raised before the hook was dropped, not kept for
  // later. The parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(issues_, (std::vector<std::string>{
                         "Neither element nor any descendant has keyboard "
                         "focus.",
                         "the wrapper's"}));
  // An empty function removes the hook. The next two issues, one from each source, then go nowhere
  // and the count stays at 2.
  wrapper.setIssueHook({});
  app->typeText("x");
  wrapper.raiseIssue("after the hook went");
  EXPECT_EQ(issues_.size(), 2u);
  wrapper.setIssueHook(
      [](const std::string&) { throw std::runtime_error("hook"); });
  EXPECT_NO_THROW(wrapper.raiseIssue("into a hook that throws"));
}

// Fails coordinate taps and typed text as the platform fails them: through
// the issue hook, changing nothing. Everything else is forwarded.
class Faulty final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  // Overriding the wrapping step is enough to change what `application()` hands out. The new
  // handle gets the real application as its target and this wrapper as the place to raise issues.
  std::shared_ptr<Application> wrapApplication(
      std::shared_ptr<Application> target) override {
    return std::make_shared<App>(std::move(target), *this);
  }
  std::shared_ptr<Coordinate> wrapCoordinate(
      std::shared_ptr<Coordinate> target) override {
    return std::make_shared<Spot>(std::move(target), *this);
  }

 private:
  class App final : public ApplicationWrapper {
   public:
    using ApplicationWrapper::ApplicationWrapper;
    // The base method is not called, so the text never gets to the device.
    void typeText(const std::string&) override {
      platform().raiseIssue("Failed to type.");
    }
  };
  class Spot final : public CoordinateWrapper {
   public:
    using CoordinateWrapper::CoordinateWrapper;
    void tap() override { platform().raiseIssue("Failed to tap."); }
  };
};

TEST_F(WrapperTest, AWrapperFailsOneOperationByOverridingIt) {
  Faulty faulty(*device_);
  hook(faulty);
  auto app = faulty.application(kBundle);
  // Coordinates made from coordinates are the wrapper's too.
  app->coordinateWithNormalizedOffset({0, 0})
      ->coordinateWithOffset({30, 100})
      ->tap();
  // The point is inside the text field, so a tap that got through would have focused it.
  EXPECT_EQ(device_->focusedIdentifier(kBundle), std::nullopt);
  // The element's own tap is not overridden.
  app->descendantsMatchingType(ElementType::kTextField)->firstMatch()->tap();
  // With focus now in place, the typing below can fail only because of the override.
  EXPECT_EQ(device_->focusedIdentifier(kBundle), "name");
  app->typeText("abc");
  EXPECT_EQ(device_->fieldText(kBundle, "name"), std::nullopt);
  EXPECT_EQ(issues_,
            (std::vector<std::string>{"Failed to tap.", "Failed to type."}));
  std::vector<std::string> events;
  for (const json& event : device_->events()) {
    events.push_back(event["event"].get<std::string>());
  }
  // Just the element's tap is in the device's log; the two failed operations left no event.
  EXPECT_EQ(events, std::vector<std::string>{"tap"});
}

}  // namespace
}  // namespace pelmot::platform
