/*
 * Runs the `read-app` command line through `command::answer` against a fixed two-app scene and
 * checks the whole reply. The line names one or more bundles and a window; the reply lists the
 * elements of those apps that show in the window, with a count of those in web pages. Beyond the
 * reply, some tests look at the context's marks and clock, which show which apps were read and how
 * long it took.
 */
#include "screen/read_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

// A browser page under a top bar, and a native app in front.
constexpr char kScene[] = R"({"apps": [
  {"bundle": "com.example.browser", "tree": [
    {"type": "webView", "label": "Sale", "frame": [0, 47, 390, 797],
     "children": [
      {"type": "staticText", "label": "Summer", "frame": [16, 40, 358, 40]},
      {"type": "textField", "placeholder": "Coupon", "value": "SUN",
       "identifier": "coupon", "frame": [16, 300, 358, 40]}]},
    {"type": "other", "identifier": "TopBrowserBar",
     "frame": [0, 47, 390, 52]}]},
  {"bundle": "com.example.shop", "tree": [
    {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40]}]}
]})";

// Each test gets its own context, so a snapshot delay or marks left by one test can't reach the
// next.
class ReadApp : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::contextFor(kScene);
    // A fatal failure here keeps the test body from running, and the bodies dereference `context_`
    // unchecked.
    ASSERT_TRUE(context_);
  }
  std::unique_ptr<testing::TestContext> context_;
};

// Frames inside the web view are relative to it, so Coupon's y is 47 + 300 = 347. Summer spans 87
// to 127 on screen, but the bar covers 47 to 99, which leaves y 99 and height 28. The field has no
// label of its own and is listed under its placeholder.
TEST_F(ReadApp, ListsTheElementsTheirWebCountAndThePage) {
  EXPECT_REPLY(
      command::answer(
          *context_,
          "read-app com.example.browser,com.example.shop 0,0,390,844", readApp),
      R"({"ok": true, "web": 2, "page": "Sale", "elements": [
        {"type": "text", "label": "Summer", "frame": [16, 99, 358, 28],
         "in_web": true},
        {"type": "field", "label": "Coupon", "identifier": "coupon",
         "value": "SUN", "frame": [16, 347, 358, 40], "in_web": true},
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
}

TEST_F(ReadApp, AScreenWithoutPagesHasNoPageKey) {
  EXPECT_REPLY(command::answer(
                   *context_, "read-app com.example.shop 0,0,390,844", readApp),
               R"({"ok": true, "web": 0, "elements": [
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
  // The button starts at y 400, outside this 10 by 10 window. An app with nothing to show is still
  // a success with an empty list.
  EXPECT_REPLY(command::answer(*context_, "read-app com.example.shop 0,0,10,10",
                               readApp),
               R"({"ok": true, "web": 0, "elements": []})");
}

TEST_F(ReadApp, FailsOnBadWordsAndUnreadableApps) {
  const std::string usage =
      R"({"ok": false, "error": "read-app <bundle> <x,y,w,h>"})";
  EXPECT_REPLY(command::answer(*context_, "read-app", readApp), usage);
  // A piece that is no number is dropped, so `0,0,x,390,844` still yields four numbers and reads
  // as the full window.
  EXPECT_REPLY(
      command::answer(*context_, "read-app com.example.shop 0,0,x,390,844",
                      readApp),
      R"({"ok": true, "web": 0, "elements": [
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
  // Five real numbers are refused, not cut to the first four.
  EXPECT_REPLY(
      command::answer(*context_, "read-app com.example.shop 0,0,390,844,1",
                      readApp),
      usage);
  EXPECT_REPLY(
      command::answer(*context_, "read-app com.example.missing 0,0,390,844",
                      readApp),
      R"({"ok": false, "error": "the app could not be read"})");
  // A lone comma names no bundle, yet it gets the unreadable app error, not the usage text.
  EXPECT_REPLY(command::answer(*context_, "read-app , 0,0,390,844", readApp),
               R"({"ok": false, "error": "the app could not be read"})");
}

// A negative size extends back from the origin: 390 - 390 = 0 and 844 - 844 = 0, so the first
// window covers 0,0,390,844.
TEST_F(ReadApp, AWindowOfNegativeSizeReadsAsItsStandardForm) {
  for (const std::string window :
       {"390,844,-390,-844", "0,844,390,-844", "390,0,-390,844"}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(
        command::answer(
            *context_,
            "read-app com.example.browser,com.example.shop " + window, readApp),
        command::answer(*context_,
                        "read-app com.example.browser,com.example.shop "
                        "0,0,390,844",
                        readApp));
  }
}

TEST_F(ReadApp, ABundleNamedManyTimesIsReadOnceAtItsFirstPlace) {
  context_->device().setSnapshotDelay("com.example.shop", 1);
  std::string word = "com.example.shop";
  // The word ends up with 79 names: the shop 40 times and the browser 39.
  for (int i = 0; i < 39; ++i) word += ",com.example.shop,com.example.browser";
  const platform::WallTime start = context_->platform().now();
  const command::Reply reply =
      command::answer(*context_, "read-app " + word + " 0,0,390,844", readApp);
  // One snapshot of the slow app (1 s), not forty.
  EXPECT_DOUBLE_EQ(platform::secondsBetween(start, context_->platform().now()),
                   1.0);
  // Apps are numbered by their first place in the word, not in the scene, so app0 is the shop.
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{
                "elements app0 snapshot", "elements app0 read",
                "elements app1 snapshot", "elements app1 read"}));
  // The shop's button comes first: the shop was named first.
  ASSERT_EQ(reply["elements"].size(), 3u);
  EXPECT_EQ(reply["elements"][0]["label"], "Buy");
}

// Unlike the dropped `x`, these pieces parse as numbers, and `1e999` overflows a double.
TEST_F(ReadApp, ANumberThatIsNotFiniteInTheWindowIsRefused) {
  const std::string usage =
      R"({"ok": false, "error": "read-app <bundle> <x,y,w,h>"})";
  for (const std::string window :
       {"nan,0,390,844", "0,0,inf,844", "0,0,390,-inf", "0,1e999,390,844"}) {
    EXPECT_REPLY(command::answer(
                     *context_, "read-app com.example.shop " + window, readApp),
                 usage)
        << window;
  }
  // No marks means the line was refused before a snapshot was taken.
  EXPECT_TRUE(context_->marks().empty());
}

}  // namespace
}  // namespace pelmot::screen
