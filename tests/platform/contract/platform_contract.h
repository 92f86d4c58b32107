#pragma once

// The behaviour every implementation of the platform interface must show,
// as a typed test suite that each binding instantiates with a factory of
// its own (tests/platform/sim/platform_contract_test.cc for the simulated
// device and its wrappers):
//
//   using Factories = ::testing::Types<MyFactory>;
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, PlatformContract, Factories);
//
// A factory is a type with `static std::shared_ptr<Platform> make()`,
// which gives a new platform showing the contract screen below (null when
// it cannot), each one independent of the others. The suite calls only the
// platform interface.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::contract {

// The contract screen, 390 x 844 points:
// - the home screen's app (kSpringboard) shows an alert "Hello" at
//   [50, 300, 290, 200] with the buttons "Cancel" and "OK", each of which
//   dismisses it;
// - kBundle runs in the foreground with a button "Go" at [20, 100, 100, 40]
//   and an empty text field at [20, 200, 350, 40], its only children;
// - kBehind runs in the background with the buttons "One", "Two" and
//   "Three", a static text whose label is "Café" with the "é" precomposed
//   (U+00E9), and last a sheet "Share" holding a button "Not Now";
// - kSuspended is suspended in the background and shows a button "Asleep".
// The device's preferred languages are kLanguages, best first, and it names
// kSystemRoot as its default system root. Time does not pass by itself
// between the suite's calls.
inline constexpr char kBundle[] = "com.example.contract";
inline constexpr char kBehind[] = "com.example.contract.behind";
inline constexpr char kSuspended[] = "com.example.contract.suspended";
inline constexpr const char* kLanguages[] = {"de-DE", "en"};
inline constexpr char kSystemRoot[] = "/nonexistent/pelmot-contract-root";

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

  // The labels of the elements, read through a snapshot of each.
  static std::vector<std::string> labelsOf(
      const std::vector<std::shared_ptr<Element>>& elements) {
    std::vector<std::string> labels;
    for (const auto& element : elements) {
      Result<Snapshot> snapshot = element->snapshot();
      labels.push_back(snapshot.ok() ? snapshot->label : "(no snapshot)");
    }
    return labels;
  }

  std::shared_ptr<Platform> platform_;
  std::shared_ptr<Application> springboard_;
  std::shared_ptr<Application> app_;
  std::vector<std::string> issues_;
};

TYPED_TEST_SUITE_P(PlatformContract);

TYPED_TEST_P(PlatformContract, HandlesOfUnknownAppsCannotBeRead) {
  auto app = this->platform_->application("com.example.not-installed");
  EXPECT_EQ(app->state(), AppState::kNotRunning);
  EXPECT_FALSE(app->snapshot().ok());
  EXPECT_EQ(this->app_->state(), AppState::kRunningForeground);
}

TYPED_TEST_P(PlatformContract, AlertButtonTapsAndQueriesResolveLazily) {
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

TYPED_TEST_P(PlatformContract, SnapshotGivesTheTreeInScreenPoints) {
  auto snapshot = this->app_->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->elementType, ElementType::kApplication);
  ASSERT_EQ(snapshot->children.size(), 2u);
  EXPECT_EQ(snapshot->children[0].label, "Go");
  EXPECT_EQ(snapshot->children[0].frame, (Rect{20, 100, 100, 40}));
}

TYPED_TEST_P(PlatformContract, KeysWithoutFocusReachTheHookBeforeReturning) {
  this->app_->typeKey(kKeyRightArrow, kCommandFlag);
  ASSERT_EQ(this->issues_.size(), 1u);
  EXPECT_EQ(this->issues_[0],
            "Neither element nor any descendant has keyboard focus.");
}

TYPED_TEST_P(PlatformContract, TappedFieldTakesText) {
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

TYPED_TEST_P(PlatformContract, DragsBetweenCoordinatesOfOneAppTakeTheirTime) {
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

TYPED_TEST_P(PlatformContract, SleepMovesTheClock) {
  const WallTime start = this->platform_->now();
  this->platform_->sleepForTimeInterval(0.01);
  EXPECT_GE(secondsBetween(start, this->platform_->now()), 0.01 - 1e-9);
  EXPECT_FALSE(this->platform_->preferredLanguages().empty());
}

TYPED_TEST_P(PlatformContract, TheClocksTimedWaitsEndAtTheirMomentOrWhenDone) {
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

TYPED_TEST_P(PlatformContract, AppsInTheBackgroundSayWhichStateAndCanBeRead) {
  const struct {
    const char* bundle;
    AppState state;
    const char* firstLabel;
  } cases[] = {
      {kBundle, AppState::kRunningForeground, "Go"},
      {kBehind, AppState::kRunningBackground, "One"},
      {kSuspended, AppState::kRunningBackgroundSuspended, "Asleep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    auto app = this->platform_->application(c.bundle);
    EXPECT_EQ(app->state(), c.state);
    EXPECT_TRUE(app->exists());
    Result<Snapshot> snapshot = app->snapshot();
    ASSERT_OK(snapshot);
    EXPECT_EQ(snapshot->elementType, ElementType::kApplication);
    ASSERT_FALSE(snapshot->children.empty());
    EXPECT_EQ(snapshot->children[0].label, c.firstLabel);
  }
  EXPECT_TRUE(this->issues_.empty());
}

TYPED_TEST_P(PlatformContract, SheetsAreTheSheetsOfTheirAppOnly) {
  auto behind = this->platform_->application(kBehind);
  ASSERT_EQ(behind->sheets()->count(), 1u);
  auto sheet = behind->sheets()->firstMatch();
  Result<Snapshot> snapshot = sheet->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->elementType, ElementType::kSheet);
  EXPECT_EQ(snapshot->label, "Share");
  EXPECT_EQ(this->labelsOf(sheet->descendantsMatchingType(ElementType::kButton)
                               ->allElementsBoundByIndex()),
            (std::vector<std::string>{"Not Now"}));
  // A sheet is no alert, and another app's sheet is not this app's.
  EXPECT_EQ(behind->alerts()->count(), 0u);
  EXPECT_EQ(this->app_->sheets()->count(), 0u);
  EXPECT_FALSE(this->app_->sheets()->firstMatch()->exists());
  EXPECT_EQ(this->springboard_->sheets()->count(), 0u);
  EXPECT_EQ(this->springboard_->alerts()->count(), 1u);
}

TYPED_TEST_P(PlatformContract, AllElementsAreBoundByIndexInPreOrder) {
  auto buttons = this->platform_->application(kBehind)->descendantsMatchingType(
      ElementType::kButton);
  ASSERT_EQ(buttons->count(), 4u);
  const std::vector<std::shared_ptr<Element>> all =
      buttons->allElementsBoundByIndex();
  ASSERT_EQ(all.size(), 4u);
  for (const auto& element : all) EXPECT_TRUE(element->exists());
  // The sheet comes last among the app's children, so its button does too.
  EXPECT_EQ(this->labelsOf(all),
            (std::vector<std::string>{"One", "Two", "Three", "Not Now"}));
  EXPECT_EQ(this->labelsOf({buttons->elementBoundByIndex(1)}),
            (std::vector<std::string>{"Two"}));
  // Past the last match: an element that does not exist, and no issue for
  // asking.
  EXPECT_FALSE(buttons->elementBoundByIndex(4)->exists());
  EXPECT_TRUE(
      buttons->matchingLabel("Four")->allElementsBoundByIndex().empty());
  EXPECT_TRUE(this->issues_.empty());
}

TYPED_TEST_P(PlatformContract, LabelsMatchUnderCanonicalEquivalence) {
  auto texts = this->platform_->application(kBehind)->descendantsMatchingType(
      ElementType::kStaticText);
  const struct {
    const char* label;
    std::size_t count;
  } cases[] = {
      {"Caf\u00e9", 1},   // as the element has it
      {"Cafe\u0301", 1},  // "e" and a combining acute accent
      {"Cafe", 0},        // no accent: another text
      {"caf\u00e9", 0},   // the case counts
      {"Caf\u00e9 ", 0},  // so does white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto matching = texts->matchingLabel(c.label);
    EXPECT_EQ(matching->count(), c.count);
    EXPECT_EQ(matching->firstMatch()->exists(), c.count > 0);
  }
  // The match keeps the element's own label.
  EXPECT_EQ(this->labelsOf({texts->matchingLabel("Cafe\u0301")->firstMatch()}),
            (std::vector<std::string>{"Caf\u00e9"}));
}

TYPED_TEST_P(PlatformContract, ADragToAnotherPlatformsCoordinateIsAnIssue) {
  std::shared_ptr<Platform> other = TypeParam::make();
  ASSERT_TRUE(other);
  std::vector<std::string> otherIssues;
  other->setIssueHook(
      [&otherIssues](const std::string& d) { otherIssues.push_back(d); });
  auto from =
      this->app_->coordinateWithNormalizedOffset({0, 0})->coordinateWithOffset(
          {200, 700});
  auto to = other->application(kBundle)
                ->coordinateWithNormalizedOffset({0, 0})
                ->coordinateWithOffset({200, 600});
  const WallTime start = this->platform_->now();
  from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
  // Said on the platform that was asked to drag, before the call returned;
  // no drag was made, so none of its time passed.
  EXPECT_EQ(this->issues_.size(), 1u);
  EXPECT_TRUE(otherIssues.empty());
  EXPECT_LT(secondsBetween(start, this->platform_->now()),
            0.05 + 100.0 / 400 + 0.2);
  // A drag between coordinates of one platform still works after it.
  auto near = from->coordinateWithOffset({0, -100});
  from->pressForDurationThenDragToCoordinate(0.05, *near, 400, 0.2);
  EXPECT_EQ(this->issues_.size(), 1u);
}

// Every handle names the app it was made from, however it was reached,
// whether or not what it stands for is there.
TYPED_TEST_P(PlatformContract, EveryHandleKnowsItsApp) {
  for (const char* bundle :
       {kBundle, kBehind, kSpringboard, "com.example.not-installed"}) {
    SCOPED_TRACE(bundle);
    auto app = this->platform_->application(bundle);
    auto buttons = app->descendantsMatchingType(ElementType::kButton);
    auto labelled = buttons->matchingLabel("Go");
    auto first = labelled->firstMatch();
    auto point = app->coordinateWithNormalizedOffset({0, 0});
    std::vector<std::string> made = {
        app->bundleIdentifier(),
        buttons->bundleIdentifier(),
        app->alerts()->bundleIdentifier(),
        app->sheets()->bundleIdentifier(),
        labelled->bundleIdentifier(),
        first->bundleIdentifier(),
        buttons->elementBoundByIndex(7)->bundleIdentifier(),
        first->descendantsMatchingType(ElementType::kAny)->bundleIdentifier(),
        first->coordinateWithNormalizedOffset({0.5, 0.5})->bundleIdentifier(),
        point->bundleIdentifier(),
        point->coordinateWithOffset({10, 10})->bundleIdentifier(),
    };
    for (const auto& element : buttons->allElementsBoundByIndex()) {
      made.push_back(element->bundleIdentifier());
    }
    for (const std::string& each : made) EXPECT_EQ(each, bundle);
  }
  EXPECT_TRUE(this->issues_.empty());
}

// What the runner reads of the device itself: the languages that choose a
// localized title, and the system root used when the environment names
// none; each the same however often it is asked.
TYPED_TEST_P(PlatformContract, NamesItsLanguagesAndSystemRoot) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(this->platform_->preferredLanguages(),
              (std::vector<std::string>{kLanguages[0], kLanguages[1]}));
    EXPECT_EQ(this->platform_->defaultSystemRoot(),
              std::optional<std::string>(kSystemRoot));
  }
  EXPECT_TRUE(this->issues_.empty());
}

// A coordinate is its element's frame at the normalized offset, moved by
// every offset added after; a tap there lands on what lies at that point.
TYPED_TEST_P(PlatformContract, CoordinatesAddTheirOffsetsToTheirElements) {
  auto go = this->app_->descendantsMatchingType(ElementType::kButton)
                ->matchingLabel("Go")
                ->firstMatch();
  auto field = this->app_->descendantsMatchingType(ElementType::kTextField)
                   ->firstMatch();
  auto origin = this->app_->coordinateWithNormalizedOffset({0, 0});
  const struct {
    const char* what;
    std::shared_ptr<Coordinate> coordinate;
    Point expected;
  } cases[] = {
      {"the screen's origin", origin, {0, 0}},
      {"an offset from the origin",
       origin->coordinateWithOffset({10, 20}),
       {10, 20}},
      {"offsets added in turn",
       origin->coordinateWithOffset({10, 20})->coordinateWithOffset({5, -30}),
       {15, -10}},
      {"the button's centre",
       go->coordinateWithNormalizedOffset({0.5, 0.5}),
       {70, 120}},
      {"the button's far corner",
       go->coordinateWithNormalizedOffset({1, 1}),
       {120, 140}},
      {"outside the button",
       go->coordinateWithNormalizedOffset({2, -1}),
       {220, 60}},
      {"the field's centre moved",
       field->coordinateWithNormalizedOffset({0.5, 0.5})
           ->coordinateWithOffset({-100, 5}),
       {95, 225}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.coordinate->screenPoint(), c.expected);
    EXPECT_EQ(c.coordinate->bundleIdentifier(), kBundle);
  }
  // Coordinates resolve when used: past the alert's dismissal, a tap at
  // the field's point gives it the focus.
  this->springboard_->alerts()
      ->firstMatch()
      ->descendantsMatchingType(ElementType::kButton)
      ->firstMatch()
      ->tap();
  origin->coordinateWithOffset({300, 210})->tap();
  this->app_->typeText("xy");
  EXPECT_EQ(*field->snapshot()->textValue(), "xy");
  EXPECT_TRUE(this->issues_.empty());
}

// The bounds the runner puts on the clock's sleeps: while a bound gives a
// moment, a sleep ends by then (at once when it has passed); the earliest
// of all owners' bounds holds; an owner's empty function, or a bound that
// gives no moment, bounds nothing.
TYPED_TEST_P(PlatformContract, SleepsEndByTheEarliestBound) {
  Clock& clock = this->platform_->clock();
  int first = 0;
  int second = 0;
  std::optional<WallTime> firstAt;
  std::optional<WallTime> secondAt;
  clock.setSleepBound(&first, [&firstAt] { return firstAt; });
  clock.setSleepBound(&second, [&secondAt] { return secondAt; });
  // A sleep of `seconds` lasts `expected`: exactly on a clock that jumps,
  // a little longer on a real one.
  const auto expectSleep = [&clock](double seconds, double expected) {
    const WallTime start = clock.now();
    clock.sleep(seconds);
    const double slept = secondsBetween(start, clock.now());
    EXPECT_GE(slept, expected - 1e-6) << "a sleep of " << seconds;
    EXPECT_LT(slept, expected + 0.5) << "a sleep of " << seconds;
  };
  // No moment yet: the whole sleep, and no bound passed.
  expectSleep(0.5, 0.5);
  EXPECT_FALSE(clock.pastSleepBound());
  firstAt = plusSeconds(clock.now(), 3);
  clock.wake();
  EXPECT_FALSE(clock.pastSleepBound()) << "a bound still to come";
  expectSleep(10, 3);
  // Passed now: at once, and the device is told it may make no step.
  EXPECT_TRUE(clock.pastSleepBound());
  expectSleep(10, 0);
  // The earlier of two.
  firstAt = plusSeconds(clock.now(), 4);
  secondAt = plusSeconds(clock.now(), 2);
  clock.wake();
  expectSleep(10, 2);
  // The second owner's bound removed: the first's holds alone.
  clock.setSleepBound(&second, {});
  expectSleep(10, 2);
  // Both removed: the whole sleep again, and nothing passed.
  clock.setSleepBound(&first, {});
  EXPECT_FALSE(clock.pastSleepBound());
  expectSleep(1.5, 1.5);
  EXPECT_TRUE(this->issues_.empty());
}

// A waiter on another thread wakes when its condition comes true and
// whoever made it so calls wake(), long before its moment.
TYPED_TEST_P(PlatformContract, WakeEndsAWaitWhoseWorkIsDone) {
  Clock& clock = this->platform_->clock();
  const WallTime start = clock.now();
  const WallTime far = plusSeconds(start, 3600);
  std::atomic<bool> done{false};
  std::promise<Clock::Woken> woken;
  std::future<Clock::Woken> result = woken.get_future();
  std::thread waiter([&] {
    woken.set_value(clock.waitUntil(far, [&done] { return done.load(); }));
  });
  // The waiter stays until woken (the clock does not move by itself).
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)),
            std::future_status::timeout);
  done = true;
  clock.wake();
  const bool ended =
      result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "wake() left the waiter waiting";
  // Free a waiter that wake() left behind: its moment reached.
  if (!ended) clock.sleep(3601);
  waiter.join();
  const Clock::Woken got = result.get();
  if (ended) {
    EXPECT_TRUE(got.done);
    EXPECT_LT(got.at, far);
    EXPECT_GE(got.at, start);
  }
}

REGISTER_TYPED_TEST_SUITE_P(
    PlatformContract, HandlesOfUnknownAppsCannotBeRead,
    AlertButtonTapsAndQueriesResolveLazily, SnapshotGivesTheTreeInScreenPoints,
    KeysWithoutFocusReachTheHookBeforeReturning, TappedFieldTakesText,
    DragsBetweenCoordinatesOfOneAppTakeTheirTime, SleepMovesTheClock,
    TheClocksTimedWaitsEndAtTheirMomentOrWhenDone,
    AppsInTheBackgroundSayWhichStateAndCanBeRead,
    SheetsAreTheSheetsOfTheirAppOnly, AllElementsAreBoundByIndexInPreOrder,
    LabelsMatchUnderCanonicalEquivalence,
    ADragToAnotherPlatformsCoordinateIsAnIssue, EveryHandleKnowsItsApp,
    NamesItsLanguagesAndSystemRoot, CoordinatesAddTheirOffsetsToTheirElements,
    SleepsEndByTheEarliestBound, WakeEndsAWaitWhoseWorkIsDone);

// Whether an element can be hit, asked without tapping, and element taps
// that cannot reach their element: a suite of its own on the same screen
// and factories (instantiate it beside PlatformContract).
template <typename Factory>
class PlatformHittability : public PlatformContract<Factory> {};

TYPED_TEST_SUITE_P(PlatformHittability);

TYPED_TEST_P(PlatformHittability, OnlyWhatATouchReachesIsHittable) {
  auto alert = this->springboard_->alerts()->firstMatch();
  auto ok =
      alert->descendantsMatchingType(ElementType::kButton)->matchingLabel("OK");
  auto go = this->app_->descendantsMatchingType(ElementType::kButton)
                ->matchingLabel("Go")
                ->firstMatch();
  auto one = this->platform_->application(kBehind)
                 ->descendantsMatchingType(ElementType::kButton)
                 ->matchingLabel("One")
                 ->firstMatch();
  auto none = this->app_->descendantsMatchingType(ElementType::kButton)
                  ->matchingLabel("None")
                  ->firstMatch();
  // The alert takes every touch while it is shown; an app in the background
  // takes none; what is not there cannot be hit. Asking records nothing.
  EXPECT_TRUE(ok->firstMatch()->isHittable());
  EXPECT_FALSE(go->isHittable());
  EXPECT_FALSE(one->isHittable());
  EXPECT_FALSE(none->isHittable());
  EXPECT_TRUE(this->issues_.empty());
  ASSERT_TRUE(alert->exists());
  // A tap on an element that cannot be hit is an issue, and taps nothing:
  // the alert is still there.
  go->tap();
  EXPECT_EQ(this->issues_,
            (std::vector<std::string>{
                "Failed to tap Go: the element is not hittable."}));
  EXPECT_TRUE(alert->exists());
  ok->firstMatch()->tap();
  EXPECT_FALSE(alert->exists());
  EXPECT_TRUE(go->isHittable());
  EXPECT_FALSE(one->isHittable());
  EXPECT_EQ(this->issues_.size(), 1u);
}

REGISTER_TYPED_TEST_SUITE_P(PlatformHittability,
                            OnlyWhatATouchReachesIsHittable);

}  // namespace pelmot::platform::contract
