// The behaviour every implementation of the platform interface must show,
// as typed tests. They run on the simulated device and on an empty
// forwarding wrapper around it; a binding to the real framework would add
// its own factory to the list below.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/wrapper.h"

namespace pelmot::platform {
namespace {

constexpr char kBundle[] = "com.example.contract";

// Makes a platform showing the contract screen: a system alert with the
// buttons "Cancel" and "OK" (each dismissing it) and, in the app
// `kBundle`, a button "Go" and an empty text field, all on a 390 x 844
// screen; time must not pass by itself. Built by the device's seed calls.
struct SimFactory {
  static std::unique_ptr<Platform> make() {
    std::unique_ptr<sim::SimDevice> device =
        sim::SimDevice::withApps({kBundle}, sim::ClockMode::kVirtual);
    const bool seeded =
        device
            ->addNode(kSpringboard, "", nlohmann::json::parse(R"(
          {"type": "alert", "label": "Hello", "frame": [50, 300, 290, 200],
           "children": [
            {"type": "button", "label": "Cancel", "frame": [50, 450, 145, 50],
             "on_tap": [{"dismiss": true}]},
            {"type": "button", "label": "OK", "frame": [195, 450, 145, 50],
             "on_tap": [{"dismiss": true}]}]})"))
            .ok() &&
        device
            ->addNode(kBundle, "", nlohmann::json::parse(R"(
          {"type": "button", "label": "Go", "frame": [20, 100, 100, 40]})"))
            .ok() &&
        device
            ->addNode(kBundle, "", nlohmann::json::parse(R"(
          {"type": "textField", "frame": [20, 200, 350, 40]})"))
            .ok();
    if (!seeded) return nullptr;
    return std::unique_ptr<Platform>(std::move(device));
  }
};

// The same screen through a wrapper that adds nothing, owning its device.
struct WrappedSimFactory {
  struct Held {
    std::unique_ptr<Platform> device;
  };
  class Wrapped final : private Held, public PlatformWrapper {
   public:
    explicit Wrapped(std::unique_ptr<Platform> owned)
        : Held{std::move(owned)}, PlatformWrapper(*device) {}
  };
  static std::unique_ptr<Platform> make() {
    std::unique_ptr<Platform> device = SimFactory::make();
    if (!device) return nullptr;
    return std::make_unique<Wrapped>(std::move(device));
  }
};

template <typename Factory>
class PlatformContract : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = Factory::make();
    ASSERT_TRUE(platform_);
    platform_->setIssueHook(
        [this](const std::string& d) { issues_.push_back(d); });
    springboard_ = platform_->application(kSpringboard);
    app_ = platform_->application(kBundle);
  }
  std::unique_ptr<Platform> platform_;
  std::shared_ptr<Application> springboard_;
  std::shared_ptr<Application> app_;
  std::vector<std::string> issues_;
};

using Factories = ::testing::Types<SimFactory, WrappedSimFactory>;
TYPED_TEST_SUITE(PlatformContract, Factories);

TYPED_TEST(PlatformContract, HandlesOfUnknownAppsCannotBeRead) {
  auto app = this->platform_->application("com.example.not-installed");
  EXPECT_EQ(app->state(), AppState::kNotRunning);
  EXPECT_FALSE(app->snapshot().ok());
  EXPECT_EQ(this->app_->state(), AppState::kRunningForeground);
}

TYPED_TEST(PlatformContract, AlertButtonTapsAndQueriesResolveLazily) {
  auto alert = this->springboard_->alerts()->firstMatch();
  auto ok =
      alert->descendantsMatchingType(ElementType::kButton)->matchingLabel("OK");
  ASSERT_EQ(ok->count(), 1u);
  auto button = ok->elementBoundByIndex(0);
  button->tap();
  EXPECT_FALSE(alert->exists());
  EXPECT_EQ(ok->count(), 0u);
  EXPECT_TRUE(this->issues_.empty());
  button->tap();  // gone now: an issue, and nothing else happens
  EXPECT_EQ(this->issues_.size(), 1u);
}

TYPED_TEST(PlatformContract, SnapshotGivesTheTreeInScreenPoints) {
  auto snapshot = this->app_->snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->elementType, ElementType::kApplication);
  ASSERT_EQ(snapshot->children.size(), 2u);
  EXPECT_EQ(snapshot->children[0].label, "Go");
  EXPECT_EQ(snapshot->children[0].frame, (Rect{20, 100, 100, 40}));
}

TYPED_TEST(PlatformContract, KeysWithoutFocusReachTheHookBeforeReturning) {
  this->app_->typeKey(kKeyRightArrow, kCommandFlag);
  ASSERT_EQ(this->issues_.size(), 1u);
  EXPECT_EQ(this->issues_[0],
            "Neither element nor any descendant has keyboard focus.");
}

TYPED_TEST(PlatformContract, TappedFieldTakesText) {
  // Clear the alert first: it takes every touch while it is shown.
  this->springboard_->alerts()
      ->firstMatch()
      ->descendantsMatchingType(ElementType::kButton)
      ->firstMatch()
      ->tap();
  auto field = this->app_->descendantsMatchingType(ElementType::kTextField)
                   ->firstMatch();
  field->tap();
  this->app_->typeText("abc");
  EXPECT_TRUE(this->issues_.empty());
  EXPECT_EQ(*field->snapshot()->textValue(), "abc");
}

TYPED_TEST(PlatformContract, DragsBetweenCoordinatesOfOneAppTakeTheirTime) {
  auto origin = this->app_->coordinateWithNormalizedOffset({0, 0});
  auto from = origin->coordinateWithOffset({200, 700});
  auto to = from->coordinateWithOffset({0, -100});
  EXPECT_EQ(to->screenPoint(), (Point{200, 600}));
  const WallTime start = this->platform_->now();
  from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
  EXPECT_GE(secondsBetween(start, this->platform_->now()),
            0.05 + 100.0 / 400 + 0.2 - 1e-9);
  EXPECT_TRUE(this->issues_.empty());
}

TYPED_TEST(PlatformContract, SleepMovesTheClock) {
  const WallTime start = this->platform_->now();
  this->platform_->sleepForTimeInterval(0.01);
  EXPECT_GE(secondsBetween(start, this->platform_->now()), 0.01 - 1e-9);
  EXPECT_FALSE(this->platform_->preferredLanguages().empty());
}

TYPED_TEST(PlatformContract, TheClocksTimedWaitsEndAtTheirMomentOrWhenDone) {
  Clock& clock = this->platform_->clock();
  // A moment the clock has reached ends the wait at once, at that moment.
  const WallTime now = clock.now();
  const Clock::Woken past = clock.waitUntil(now, {});
  EXPECT_FALSE(past.done);
  EXPECT_EQ(past.at, now);
  // A moment reached by a sleep of the clock's own.
  const WallTime soon = plusSeconds(clock.now(), 0.01);
  clock.sleep(0.02);
  EXPECT_FALSE(clock.waitUntil(soon, [] { return false; }).done);
  // Work done first: the wait ends when its condition holds.
  const Clock::Woken done =
      clock.waitUntil(plusSeconds(clock.now(), 3600), [] { return true; });
  EXPECT_TRUE(done.done);
  EXPECT_GE(done.at, soon);
  clock.wake();  // with nobody waiting: nothing happens
}

}  // namespace
}  // namespace pelmot::platform
