#include "screen/read_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

class ReadApp : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::contextFor(kScene);
    ASSERT_TRUE(context_);
  }
  std::unique_ptr<testing::TestContext> context_;
};

TEST_F(ReadApp, ListsTheElementsTheirWebCountAndThePage) {
  EXPECT_REPLY(
      readApp(*context_,
              "read-app com.example.browser,com.example.shop 0,0,390,844"),
      R"({"ok": true, "web": 2, "page": "Sale", "elements": [
        {"type": "text", "label": "Summer", "frame": [16, 99, 358, 28],
         "in_web": true},
        {"type": "field", "label": "Coupon", "identifier": "coupon",
         "value": "SUN", "frame": [16, 347, 358, 40], "in_web": true},
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
}

TEST_F(ReadApp, AScreenWithoutPagesHasNoPageKey) {
  EXPECT_REPLY(readApp(*context_, "read-app com.example.shop 0,0,390,844"),
               R"({"ok": true, "web": 0, "elements": [
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
  EXPECT_REPLY(readApp(*context_, "read-app com.example.shop 0,0,10,10"),
               R"({"ok": true, "web": 0, "elements": []})");
}

TEST_F(ReadApp, FailsOnBadWordsAndUnreadableApps) {
  const std::string usage =
      R"({"ok": false, "error": "read-app <bundle> <x,y,w,h>"})";
  EXPECT_REPLY(readApp(*context_, "read-app"), usage);
  EXPECT_REPLY(readApp(*context_, "read-app com.example.shop 0,0,x,390,844"),
               R"({"ok": true, "web": 0, "elements": [
        {"type": "button", "label": "Buy", "frame": [0, 400, 100, 40],
         "in_web": false}]})");
  EXPECT_REPLY(readApp(*context_, "read-app com.example.shop 0,0,390,844,1"),
               usage);
  EXPECT_REPLY(readApp(*context_, "read-app com.example.missing 0,0,390,844"),
               R"({"ok": false, "error": "the app could not be read"})");
  EXPECT_REPLY(readApp(*context_, "read-app , 0,0,390,844"),
               R"({"ok": false, "error": "the app could not be read"})");
}

}  // namespace
}  // namespace pelmot::screen
