#include "gestures/keyboard_down.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/words.h"
#include "platform/platform.h"
#include "screen/arguments.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::gestures {
namespace {

using nlohmann::json;
using Marks = std::vector<std::string>;

// A test context that also notes when each mark was left, in seconds of
// the device's clock since the context was made.
class TimedContext : public testing::TestContext {
 public:
  // The clock is read through the base class, which is built before start_, so time 0 is the
  // moment the context is ready.
  explicit TimedContext(std::unique_ptr<platform::sim::SimDevice> device)
      : TestContext(std::move(device)), start_(platform().now()) {}
  // Each mark must add one entry to marks() and one to times_, since timesOf pairs the two lists
  // by index.
  void mark(std::string_view text) override {
    TestContext::mark(text);
    times_.push_back(now());
  }
  double now() { return platform::secondsBetween(start_, platform().now()); }
  // When the marks with this text were left.
  std::vector<double> timesOf(std::string_view text) const {
    std::vector<double> found;
    for (std::size_t i = 0; i < marks().size(); ++i) {
      if (marks()[i] == text) found.push_back(times_[i]);
    }
    return found;
  }

 private:
  platform::WallTime start_;
  std::vector<double> times_;
};

// The shop has a field that shows the keyboard once tapped; `keyboard` sets
// how its keyboard behaves.
std::unique_ptr<TimedContext> shopWith(json keyboard, int otherState = 4,
                                       double fieldUntil = 0) {
  // A fieldUntil of 0 stands for no end: the field then gets 1e7 s, far beyond the few seconds a
  // test runs.
  const json scene = {
      {"apps",
       {{{"bundle", "com.example.shop"},
         {"keyboard", std::move(keyboard)},
         {"tree",
          {{{"type", "textField"},
            {"identifier", "email"},
            {"frame", {20, 140, 350, 44}},
            {"until", fieldUntil > 0 ? json(fieldUntil) : json(1e7)}}}}},
        {{"bundle", "com.example.other"},
         {"state", otherState},
         {"tree",
          {{{"type", "button"},
            {"label", "Small"},
            {"frame", {0, 0, 10, 10}}}}}}}}};
  auto device = testing::deviceFor(scene.dump());
  // A scene that yields no device gives null, so callers assert the context before using it.
  if (!device) return nullptr;
  return std::make_unique<TimedContext>(std::move(device));
}

// The tap lands on the middle of the field's frame: x = 20 + 350 / 2 = 195 and y = 140 + 44 / 2 =
// 162, counted from the app's top left corner.
void focusField(TimedContext& context) {
  context.platform()
      .application("com.example.shop")
      ->coordinateWithNormalizedOffset(platform::Vector{0, 0})
      ->coordinateWithOffset(platform::Vector{195, 162})
      ->tap();
  ASSERT_EQ(context.device().focusedIdentifier("com.example.shop"), "email");
  // Drops the focusing tap from the record, so that taps() reports just those made by
  // keyboardDown.
  context.device().clearRecord();
}

// The taps the device saw, as points.
std::vector<json> taps(TimedContext& context) {
  std::vector<json> found;
  for (const json& event : context.device().events()) {
    if (event["event"] == "tap") found.push_back(event["point"]);
  }
  return found;
}

constexpr char kShop[] = "com.example.shop";
const json kDone = {352, 531};  // the middle of the bar's right-hand button

TEST(KeyboardDown, NoKeyboardEverShowsIsFalseAfterTwoSeconds) {
  auto context = shopWith(json::object());
  ASSERT_TRUE(context);
  EXPECT_FALSE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  EXPECT_DOUBLE_EQ(context->now(), 2.25);
  const std::vector<double> polls = context->timesOf("keyboard app0 snapshot");
  ASSERT_EQ(polls.size(), 10u);
  for (std::size_t i = 0; i < polls.size(); ++i) {
    EXPECT_DOUBLE_EQ(polls[i], 0.25 * i);
  }
  EXPECT_TRUE(taps(*context).empty());
}

TEST(KeyboardDown, TheBarsRightButtonIsTappedAndTheKeyboardGoes) {
  auto context = shopWith(json::object());
  ASSERT_TRUE(context);
  focusField(*context);
  EXPECT_FALSE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  EXPECT_EQ(
      context->marks(),
      (Marks{"keyboard app0 snapshot", "keyboard app0 read", "bar tap app0",
             "bar tapped", "keyboard app0 snapshot", "keyboard app0 read"}));
  EXPECT_EQ(taps(*context), std::vector<json>{kDone});
  EXPECT_DOUBLE_EQ(context->now(), 0.25);
  EXPECT_FALSE(context->device().focusedIdentifier(kShop));
}

TEST(KeyboardDown, AKeyboardThatIgnoresTapsGetsThreeTapsAndStaysUp) {
  auto context = shopWith({{"ignores_done", true}});
  ASSERT_TRUE(context);
  focusField(*context);
  EXPECT_TRUE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  // A tap waits for the first poll more than 1.5 s after the last one.
  EXPECT_EQ(context->timesOf("bar tap app0"),
            (std::vector<double>{0, 1.75, 3.5}));
  EXPECT_EQ(taps(*context), (std::vector<json>{kDone, kDone, kDone}));
  EXPECT_DOUBLE_EQ(context->now(), 6.0);
}

TEST(KeyboardDown, AKeyboardWithoutABarIsLeftUpAfterTwoAndAHalfSeconds) {
  auto context = shopWith({{"accessory", false}});
  ASSERT_TRUE(context);
  focusField(*context);
  EXPECT_TRUE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  EXPECT_DOUBLE_EQ(context->now(), 2.75);
  EXPECT_TRUE(taps(*context).empty());
  EXPECT_EQ(context->device().focusedIdentifier(kShop), "email");
}

TEST(KeyboardDown, ABarThatGoesAfterTheFirstTapLeavesTheKeyboardWatched) {
  auto context = shopWith({{"drops_accessory", true}});
  ASSERT_TRUE(context);
  focusField(*context);
  EXPECT_TRUE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  EXPECT_EQ(taps(*context), std::vector<json>{kDone});
  EXPECT_DOUBLE_EQ(context->now(), 6.0);

  // The same, but the field (and with it the keyboard) goes at 3 s.
  context = shopWith({{"drops_accessory", true}}, 4, /*fieldUntil=*/3);
  ASSERT_TRUE(context);
  focusField(*context);
  EXPECT_FALSE(keyboardDown(
      *context,
      screen::apps(context->platform(), command::splitAtCommas(kShop))));
  EXPECT_EQ(taps(*context), std::vector<json>{kDone});
  EXPECT_DOUBLE_EQ(context->now(), 3.0);
}

TEST(KeyboardDown, LaterAppsAreLookedAtOnlyInTheForeground) {
  auto context = shopWith(json::object());
  ASSERT_TRUE(context);
  focusField(*context);
  const screen::Apps apps = screen::apps(
      context->platform(),
      command::splitAtCommas("com.example.other,com.example.shop"));
  EXPECT_FALSE(keyboardDown(*context, apps));
  EXPECT_EQ(
      context->marks(),
      (Marks{"keyboard app0 snapshot", "keyboard app0 read",
             "keyboard app1 snapshot", "keyboard app1 read", "bar tap app1",
             "bar tapped", "keyboard app0 snapshot", "keyboard app0 read",
             "keyboard app1 snapshot", "keyboard app1 read"}));
  EXPECT_EQ(taps(*context), std::vector<json>{kDone});

  context = shopWith(json::object(), /*otherState=*/3);
  ASSERT_TRUE(context);
  focusField(*context);
  context->device().setSnapshotFails(kShop, -1);
  EXPECT_FALSE(keyboardDown(
      *context, screen::apps(context->platform(),
                             command::splitAtCommas(
                                 "com.example.shop,com.example.other"))));
  ASSERT_GE(context->marks().size(), 3u);
  EXPECT_EQ(context->marks()[0], "keyboard app0 snapshot");
  EXPECT_EQ(context->marks()[1], "keyboard app0 nil");
  EXPECT_EQ(context->marks()[2], "keyboard app1 skipped 3");
  EXPECT_DOUBLE_EQ(context->now(), 2.25);
  EXPECT_TRUE(taps(*context).empty());
}

}  // namespace
}  // namespace pelmot::gestures
