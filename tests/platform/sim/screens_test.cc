// An app's screens on the simulated device: a "go" replaces the app's tree
// by another screen, the one left kept as it was left.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/snapshots.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;
using testing::byIdentifier;
using testing::byLabel;
using testing::byType;
using testing::deviceFor;
using testing::tapAt;

constexpr char kBundle[] = "com.example.flow";

// Sign in, a code to enter, and home: the buttons at y 222 (Sign in,
// Verify), 322 (Help, Back) and 422 (Restart); home's Back at the top.
constexpr char kFlow[] = R"({"apps": [{"bundle": "com.example.flow",
  "tree": [
    {"type": "textField", "identifier": "email", "frame": [20, 100, 350, 44]},
    {"type": "button", "label": "Sign in", "frame": [20, 200, 350, 44],
     "on_tap": [{"go": "code"}]},
    {"type": "button", "label": "Help", "frame": [20, 300, 350, 44],
     "on_tap": [{"show": {"type": "sheet", "identifier": "help",
                          "frame": [0, 500, 390, 344]}}]}],
  "screens": {
    "code": [
      {"type": "textField", "identifier": "code", "frame": [20, 100, 350, 44]},
      {"type": "staticText", "label": "Resend", "identifier": "resend",
       "after": 5, "until": 20, "frame": [20, 160, 350, 20]},
      {"type": "button", "label": "Verify", "frame": [20, 200, 350, 44],
       "on_tap": [{"go": "home", "delay": 0.5}]},
      {"type": "button", "label": "Back", "frame": [20, 300, 350, 44],
       "on_tap": [{"go": "main"}]},
      {"type": "button", "label": "Restart", "frame": [20, 400, 350, 44],
       "on_tap": [{"go": "main", "fresh": true}]}],
    "home": [
      {"type": "button", "label": "Back", "identifier": "homeBack",
       "frame": [20, 40, 80, 44], "on_tap": [{"go": "code"}]}]}}]})";

class Screens : public ::testing::Test {
 protected:
  Screens() : device_(deviceFor(kFlow)), app_(device_->application(kBundle)) {}

  Snapshot snapshot() {
    auto taken = app_->snapshot();
    EXPECT_OK(taken);
    return taken.ok() ? *taken : Snapshot{};
  }
  // Taps a field and types into it.
  void type(double y, const std::string& text) {
    tapAt(*app_, 195, y);
    app_->typeText(text);
  }
  // The screen events recorded so far, without their times.
  std::vector<json> screenEvents() {
    std::vector<json> found;
    for (const json& event : device_->events()) {
      if (event.value("event", "") == "screen") found.push_back(event);
    }
    return found;
  }

  std::unique_ptr<SimDevice> device_;
  std::shared_ptr<Application> app_;
};

TEST_F(Screens, ATapMovesToTheScreenAndTheOneLeftKeepsWhatWasTyped) {
  type(122, "ada@example.com");
  ASSERT_NE(byType(snapshot(), ElementType::kKeyboard), nullptr);
  tapAt(*app_, 195, 222);  // Sign in
  Snapshot code = snapshot();
  EXPECT_EQ(byIdentifier(code, "email"), nullptr);
  ASSERT_NE(byIdentifier(code, "code"), nullptr);
  // Focus and keyboard went with the screen left.
  EXPECT_EQ(device_->focusedIdentifier(kBundle), std::nullopt);
  EXPECT_EQ(byType(code, ElementType::kKeyboard), nullptr);
  type(122, "123456");
  tapAt(*app_, 195, 322);  // Back
  EXPECT_EQ(device_->fieldText(kBundle, "email"), "ada@example.com");
  tapAt(*app_, 195, 222);  // Sign in: the code screen as it was left
  EXPECT_EQ(device_->fieldText(kBundle, "code"), "123456");
  tapAt(*app_, 195, 422);  // Restart: main as loaded
  EXPECT_EQ(device_->fieldText(kBundle, "email").value_or(""), "");
  tapAt(*app_, 195, 222);  // fresh was for main only
  EXPECT_EQ(device_->fieldText(kBundle, "code"), "123456");
  EXPECT_EQ(screenEvents(), (std::vector<json>{{{"event", "screen"},
                                                {"app", kBundle},
                                                {"from", "main"},
                                                {"to", "code"}},
                                               {{"event", "screen"},
                                                {"app", kBundle},
                                                {"from", "code"},
                                                {"to", "main"}},
                                               {{"event", "screen"},
                                                {"app", kBundle},
                                                {"from", "main"},
                                                {"to", "code"}},
                                               {{"event", "screen"},
                                                {"app", kBundle},
                                                {"from", "code"},
                                                {"to", "main"}},
                                               {{"event", "screen"},
                                                {"app", kBundle},
                                                {"from", "main"},
                                                {"to", "code"}}}));
  // Each follows the tap that made it.
  const std::vector<json> events = device_->events();
  EXPECT_EQ(events[events.size() - 2]["event"], "tap");
}

TEST_F(Screens, ADelayShowsTheAppEmptyUntilTheScreenComes) {
  tapAt(*app_, 195, 222);  // Sign in
  tapAt(*app_, 195, 222);  // Verify, with a delay of 0.5 s
  EXPECT_TRUE(snapshot().children.empty());
  EXPECT_FALSE(app_->descendantsMatchingType(ElementType::kButton)
                   ->matchingLabel("Back")
                   ->firstMatch()
                   ->exists());
  device_->advance(0.499);
  EXPECT_TRUE(snapshot().children.empty());
  device_->advance(0.002);
  ASSERT_EQ(snapshot().children.size(), 1u);
  EXPECT_NE(byIdentifier(snapshot(), "homeBack"), nullptr);
  tapAt(*app_, 60, 62);  // home's Back
  EXPECT_NE(byIdentifier(snapshot(), "code"), nullptr);
}

TEST_F(Screens, AfterAndUntilCountFromWhenTheScreenFirstShows) {
  device_->advance(10);
  tapAt(*app_, 195, 222);  // the code screen shows at 10 s
  struct Step {
    double advance;
    bool resend;
  };
  for (const Step& step : std::vector<Step>{
           {4.9, false}, {0.2, true}, {14.8, true}, {0.2, false}}) {
    device_->advance(step.advance);
    SCOPED_TRACE(step.advance);
    EXPECT_EQ(byIdentifier(snapshot(), "resend") != nullptr, step.resend);
  }
  // Left and come back to, it counts from its first showing still.
  tapAt(*app_, 195, 322);  // Back
  tapAt(*app_, 195, 222);
  EXPECT_EQ(byIdentifier(snapshot(), "resend"), nullptr);
}

TEST_F(Screens, AnOverlayAndTheFocusOfTheScreenLeftGoWithIt) {
  type(122, "ada");
  tapAt(*app_, 195, 322);  // Help shows a sheet
  ASSERT_NE(byIdentifier(snapshot(), "help"), nullptr);
  ASSERT_OK(device_->perform(kBundle, json{{"go", "code"}}));
  ASSERT_OK(device_->perform(kBundle, json{{"go", "main"}}));
  EXPECT_EQ(byIdentifier(snapshot(), "help"), nullptr);
  EXPECT_EQ(device_->fieldText(kBundle, "email"), "ada");
  // The focus does not come back with the field.
  EXPECT_EQ(device_->focusedIdentifier(kBundle), std::nullopt);
  EXPECT_EQ(byType(snapshot(), ElementType::kKeyboard), nullptr);
  // A screen the app does not have changes nothing.
  const Status wrong = device_->perform(kBundle, json{{"go", "nowhere"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message,
            "the app \"com.example.flow\" has no screen \"nowhere\"");
  EXPECT_NE(byIdentifier(snapshot(), "email"), nullptr);
}

}  // namespace
}  // namespace pelmot::platform::sim
