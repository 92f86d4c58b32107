// A button tap of the alert and sheet commands that does not happen: the
// element tap finds the button cannot be hit (its window hidden, or under
// another), records an issue and taps nothing, and the reply says so.

#include "system/window_button.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/arguments.h"
#include "system/alert.h"
#include "system/sheet.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::system {
namespace {

using command::Reply;
using nlohmann::json;
using testing::contextFor;

// An app whose whole screen is a button "App", with, by the case, a system
// alert or a sheet of the app over it, shown or hidden. Each window's
// button dismisses it.
std::string sceneWith(const char* window, bool visible) {
  const json button = {{"type", "button"},
                       {"label", "App"},
                       {"identifier", "app"},
                       {"frame", {0, 0, 390, 844}}};
  const json over = {
      {"type", window},
      {"visible", visible},
      {"frame", {50, 300, 290, 200}},
      {"children",
       {{{"type", "button"},
         {"label", std::string(window) == "alert" ? "OK" : "Not Now"},
         {"frame", {50, 450, 290, 50}},
         {"on_tap", {{{"dismiss", true}}}}}}}};
  json apps = json::array();
  json app = {{"bundle", "com.example.shop"}, {"tree", {button}}};
  if (std::string(window) == "alert") {
    apps.push_back({{"bundle", "com.apple.springboard"}, {"tree", {over}}});
  } else {
    app["tree"].push_back(over);
  }
  apps.push_back(app);
  return json{{"apps", apps}}.dump();
}

TEST(WindowButton, ATapThatCannotReachItsButtonIsAFailure) {
  struct Case {
    const char* what;
    const char* window;
    bool visible;
    const char* line;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"a shown alert", "alert", true, "tap 0 OK",
       R"({"ok": true, "tapped": "OK"})"},
      {"a hidden alert", "alert", false, "tap 0 OK",
       R"({"ok": false, "error": "the button 'OK' could not be tapped )"
       R"j((Failed to tap OK: the element is not hittable.)"})j"},
      {"a shown sheet", "sheet", true, "tap-sheet com.example.shop 0 Not%20Now",
       R"({"ok": true, "tapped": "Not Now"})"},
      {"a hidden sheet", "sheet", false,
       "tap-sheet com.example.shop 0 Not%20Now",
       R"({"ok": false, "error": "the button 'Not Now' could not be tapped )"
       R"j((Failed to tap Not Now: the element is not hittable.)"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto context = contextFor(sceneWith(c.window, c.visible));
    ASSERT_TRUE(context);
    context->device().setIssueHook(
        [&context](const std::string& issue) { context->issue() = issue; });
    // What an earlier call left in the slot is not this tap's.
    context->issue() = "an issue of an earlier call";
    const std::string line = c.line;
    const Reply reply = line.rfind("tap-sheet", 0) == 0
                            ? command::answer(*context, line, tapSheet)
                            : command::answer(*context, line, tap);
    context->device().setIssueHook({});
    EXPECT_EQ(reply, json::parse(c.reply));
    // A tap that did not happen touched nothing, not the app under the
    // window either; one that did dismissed the window.
    std::vector<json> taps;
    for (const json& event : context->device().events()) {
      if (event["event"] == "tap") taps.push_back(event);
    }
    EXPECT_EQ(taps.size(), c.visible ? 1u : 0u);
    auto windows =
        std::string(c.window) == "alert"
            ? context->springboard().alerts()
            : context->platform().application("com.example.shop")->sheets();
    EXPECT_EQ(windows->count(), c.visible ? 0u : 1u);
    // The slot is left empty for the next body.
    EXPECT_FALSE(context->issue());
  }
}

}  // namespace
}  // namespace pelmot::system
