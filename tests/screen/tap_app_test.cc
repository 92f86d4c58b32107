#include "screen/tap_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

// A page link cut by the browser's top bar, and a small overlay app in
// front whose button the browser's own read can list too.
constexpr char kScene[] = R"({"apps": [
  {"bundle": "com.example.browser", "tree": [
    {"type": "webView", "frame": [0, 47, 390, 797], "children": [
      {"type": "link", "label": "Shirts", "identifier": "shirts",
       "frame": [16, 40, 160, 40]}]},
    {"type": "other", "identifier": "TopBrowserBar",
     "frame": [0, 47, 390, 52]}]},
  {"bundle": "com.example.overlay", "tree": [
    {"type": "button", "label": "Close", "identifier": "close",
     "frame": [300, 700, 80, 40]}]}
]})";

class TapApp : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::contextFor(kScene);
    ASSERT_TRUE(context_);
    // Starts the record empty, so that a test can count the events of its own commands.
    context_->device().clearRecord();
  }

  // The points of the taps the device saw.
  std::vector<nlohmann::json> taps() {
    // Keeps the order of the record and drops events of other kinds, so an empty result means no
    // tap, not that the device recorded nothing.
    std::vector<nlohmann::json> points;
    for (const nlohmann::json& event : context_->device().events()) {
      if (event["event"] == "tap") points.push_back(event["point"]);
    }
    return points;
  }

  std::unique_ptr<testing::TestContext> context_;
};

TEST_F(TapApp, TapsTheCentreOfThePartBelowTheBar) {
  // The link spans 87 to 127 on screen; below the bar it is 99 to 127.
  EXPECT_REPLY(command::answer(
                   *context_,
                   "tap-app com.example.browser 0,0,390,844 0 Shirts", tapApp),
               R"({"ok": true, "tapped": "Shirts", "via": "label"})");
  EXPECT_EQ(taps(), (std::vector<nlohmann::json>{{96, 113}}));
}

TEST(TapAppReach, TapsTheCentreOfThePartInsideTheList) {
  // A list scrolled part way over a button below it and a tab bar button.
  auto context = testing::contextFor(R"({"apps": [{"bundle": "L", "tree": [
    {"type": "button", "label": "Below", "identifier": "below",
     "frame": [0, 300, 390, 40]},
    {"type": "button", "label": "Tab", "identifier": "tab",
     "frame": [0, 700, 390, 60]},
    {"type": "table", "frame": [0, 100, 390, 200], "children": [
      {"type": "button", "label": "Row half", "identifier": "half",
       "frame": [0, 270, 390, 60]},
      {"type": "button", "label": "Row out", "identifier": "out",
       "frame": [0, 700, 390, 60]}]}]}]})");
  ASSERT_TRUE(context);
  // The centre of the whole row lies on the list's edge, where the button
  // below takes the touch; the centre of its part inside reaches the row.
  EXPECT_REPLY(
      command::answer(*context, "tap-app L 0,0,390,844 0 Row%20half", tapApp),
      R"({"ok": true, "tapped": "Row half", "via": "label"})");
  // A row wholly outside is not there to tap: only the host's point is.
  EXPECT_REPLY(
      command::answer(*context, "tap-app L 0,0,390,844 0 Row%20out", tapApp),
      R"({"ok": false, "error": "no element 'Row out'"})");
  EXPECT_REPLY(
      command::answer(*context, "tap-app L 0,0,390,844 0 Row%20out 195,730",
                      tapApp),
      R"({"ok": true, "tapped": "Row out", "via": "frame"})");
  std::vector<nlohmann::json> taps;
  for (const nlohmann::json& event : context->device().events()) {
    if (event["event"] == "tap") {
      taps.push_back({event["point"], event["hit"]["identifier"]});
    }
  }
  EXPECT_EQ(taps, (std::vector<nlohmann::json>{{{195, 285}, "half"},
                                               {{195, 730}, "tab"}}));
}

TEST_F(TapApp, TapsAScreenPointThroughTheFirstApp) {
  // The button belongs to the second app; the tap is a point on the screen
  // and lands on it all the same.
  EXPECT_REPLY(
      command::answer(*context_,
                      "tap-app com.example.browser,com.example.overlay "
                      "0,0,390,844 0 Close",
                      tapApp),
      R"({"ok": true, "tapped": "Close", "via": "label"})");
  const std::vector<nlohmann::json> events = context_->device().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_JSON(events[0]["point"], nlohmann::json({340, 720}));
  EXPECT_EQ(events[0]["app"], "com.example.overlay");
  EXPECT_EQ(events[0]["hit"]["identifier"], "close");
}

TEST_F(TapApp, NothingIsTappedWithoutAMatchOrAReadableApp) {
  EXPECT_REPLY(
      command::answer(
          *context_, "tap-app com.example.browser 0,0,390,844 0 Close", tapApp),
      R"({"ok": false, "error": "no element 'Close'"})");
  EXPECT_REPLY(command::answer(*context_,
                               "tap-app ,,, 0,0,390,844 0 Close 10,10", tapApp),
               R"({"ok": false, "error": "the app could not be read"})");
  EXPECT_REPLY(
      command::answer(*context_,
                      "tap-app com.example.gone 0,0,390,844 0 Close 10,10",
                      tapApp),
      R"({"ok": false, "error": "the app could not be read"})");
  EXPECT_TRUE(taps().empty());
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{
                "elements app0 snapshot", "elements app0 read",
                "elements app0 snapshot", "elements app0 nil"}));
}

TEST_F(TapApp, ANumberThatIsNotFiniteIsRefusedAndNothingIsTapped) {
  const std::string usage =
      R"({"ok": false, "error": "tap-app <bundle> <x,y,w,h> <n> <label> [<x,y>]"})";
  const std::vector<std::string> lines = {
      "tap-app com.example.browser 0,0,390,844 0 Nothing nan,nan",
      "tap-app com.example.browser 0,0,390,844 0 Nothing inf,-inf",
      "tap-app com.example.browser 0,0,390,844 0 Nothing 1e999,5",
      "tap-app com.example.browser 0,0,390,844 0 Shirts 5,NaN",
      "tap-app com.example.browser nan,0,390,844 0 Shirts",
      "tap-app com.example.browser 0,0,inf,844 0 Shirts 10,10",
  };
  for (const std::string& line : lines) {
    EXPECT_REPLY(command::answer(*context_, line, tapApp), usage) << line;
  }
  EXPECT_TRUE(taps().empty());
  EXPECT_TRUE(context_->marks().empty());
  // A sixth word that is merely no point is still no fallback.
  EXPECT_REPLY(
      command::answer(*context_,
                      "tap-app com.example.browser 0,0,390,844 0 Nothing x,y",
                      tapApp),
      R"({"ok": false, "error": "no element 'Nothing'"})");
}

TEST_F(TapApp, AWindowOfNegativeSizeTapsAsItsStandardForm) {
  const std::string bundles =
      "tap-app com.example.browser,com.example.overlay ";
  for (const std::string label : {"Shirts", "Close"}) {
    SCOPED_TRACE(label);
    context_->device().clearRecord();
    const command::Reply normal =
        command::answer(*context_, bundles + "0,0,390,844 0 " + label, tapApp);
    const std::vector<nlohmann::json> normalTaps = taps();
    context_->device().clearRecord();
    EXPECT_EQ(command::answer(*context_,
                              bundles + "390,844,-390,-844 0 " + label, tapApp),
              normal);
    EXPECT_EQ(taps(), normalTaps);
    EXPECT_EQ(normal["ok"], true);
  }
}

}  // namespace
}  // namespace pelmot::screen
