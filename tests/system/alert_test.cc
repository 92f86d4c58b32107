#include "system/alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::system {
namespace {

using command::Reply;
using testing::contextFor;
using testing::TestContext;

// A home-screen alert whose buttons each write their name into the
// "status" text when tapped, except "Allow", which dismisses the alert.
constexpr char kAlertScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "label": "Allow location?", "identifier": "location",
       "frame": [45, 200, 300, 400], "children": [
        {"type": "staticText", "label": "none", "identifier": "status",
         "frame": [55, 210, 280, 20]},
        {"type": "button", "label": "Allow", "identifier": "allow",
         "frame": [55, 240, 280, 40], "on_tap": [{"dismiss": true}]},
        {"type": "button", "label": "Allow Once", "frame": [55, 290, 280, 40],
         "on_tap": [{"set": "status", "label": "Allow Once"}]},
        {"type": "button", "label": " Leading", "frame": [55, 340, 280, 40],
         "on_tap": [{"set": "status", "label": "Leading"}]},
        {"type": "button", "label": "A+B", "frame": [55, 390, 280, 40],
         "on_tap": [{"set": "status", "label": "A+B"}]},
        {"type": "button", "label": "Twice", "frame": [55, 440, 280, 40],
         "on_tap": [{"set": "status", "label": "Twice 0"}]},
        {"type": "button", "label": "Twice", "frame": [55, 490, 280, 40],
         "on_tap": [{"set": "status", "label": "Twice 1"}]}
      ]}
    ]},
    {"bundle": "com.example.shop", "state": 4},
    {"bundle": "com.example.mail", "state": 2}
  ]
})";

// One app and no alert, for the replies given when there is nothing to describe or tap.
constexpr char kNoAlertScene[] = R"({"apps": [
  {"bundle": "com.example.shop", "state": 4}]})";

// The first text of the alert, which the buttons overwrite.
std::string status(TestContext& context) {
  Reply reply = command::answer(context, "read", read);
  if (!reply["alert"].is_object()) return "<no alert>";
  return reply["alert"]["texts"].at(0).get<std::string>();
}

TEST(Read, DescribesTheHomeScreenAlert) {
  auto context = contextFor(kAlertScene);
  ASSERT_TRUE(context);
  Reply reply = command::answer(*context, "read", read);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["alert"]["title"], "Allow location?");
  EXPECT_EQ(reply["alert"]["buttons"].size(), 6u);
  EXPECT_FALSE(reply.contains("states"));
}

TEST(Read, NoAlertIsNull) {
  auto context = contextFor(kNoAlertScene);
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(*context, "read", read),
               R"({"ok": true, "alert": null})");
  EXPECT_REPLY(command::answer(*context, "read com.example.shop", read),
               R"({"ok": true, "alert": null,
                   "states": {"com.example.shop": 4}})");
}

struct StatesCase {
  std::string line;
  std::string states;  // JSON, or "" for no "states" key
};

class ReadStates : public ::testing::TestWithParam<StatesCase> {};

TEST_P(ReadStates, ReportsTheRunStateOfEachListedApp) {
  auto context = contextFor(kAlertScene);
  ASSERT_TRUE(context);
  Reply reply = command::answer(*context, GetParam().line, read);
  EXPECT_TRUE(reply["alert"].is_object());
  if (GetParam().states.empty()) {
    EXPECT_FALSE(reply.contains("states")) << reply.dump();
  } else {
    EXPECT_JSON(reply["states"], Reply::parse(GetParam().states));
  }
}

// Names are split at commas only, so one may contain a space. Empty names are dropped: ",," is a
// list with no names and gives {}, while "read " has no list and gives no key. A repeated name
// appears once, and an app that is not in the scene reports 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStates,
    ::testing::Values(
        StatesCase{"read", ""}, StatesCase{"read ", ""},
        StatesCase{"read ,,", "{}"},
        StatesCase{"read com.example.shop,,com.example.mail",
                   R"({"com.example.shop": 4, "com.example.mail": 2})"},
        StatesCase{"read com.example.mail,com.example.mail",
                   R"({"com.example.mail": 2})"},
        StatesCase{"read com.example.shop,com.example.not installed",
                   R"({"com.example.shop": 4,
                       "com.example.not installed": 1})"},
        // The list is the rest of the line, so a second space is its first
        // character.
        StatesCase{"read  com.apple.springboard",
                   R"({" com.apple.springboard": 1})"}));

struct TapCase {
  std::string line;
  std::string reply;
  std::string status;  // the status text afterwards
};

class Tap : public ::testing::TestWithParam<TapCase> {};

TEST_P(Tap, PicksTheButtonByLabelAndPosition) {
  auto context = contextFor(kAlertScene);
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(*context, GetParam().line, tap),
               GetParam().reply);
  EXPECT_EQ(status(*context), GetParam().status);
}

// The reply to arguments that cannot be parsed, as opposed to "no button", which answers
// well-formed arguments that match nothing.
constexpr char kUsage[] = R"({"ok": false, "error": "tap <n> <label>"})";

// The number is a zero-based position among buttons with exactly that label: "1 Twice" presses the
// second one, while 2 and -1 parse but find none. One space ends the number and any further space
// belongs to the label, so "0  Leading" finds " Leading" and "0 Leading" does not. Labels are
// percent-decoded, with a plain "+" kept as it is; a broken escape or the byte FF, which UTF-8
// never contains, gives the usage reply. So does 9223372036854775808, one more than a signed
// 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tap,
    ::testing::Values(
        TapCase{"tap 0 Allow Once", R"({"ok": true, "tapped": "Allow Once"})",
                "Allow Once"},
        TapCase{"tap 0 Allow%20Once", R"({"ok": true, "tapped": "Allow Once"})",
                "Allow Once"},
        TapCase{"tap +0 A+B", R"({"ok": true, "tapped": "A+B"})", "A+B"},
        TapCase{"tap 0 A%2BB", R"({"ok": true, "tapped": "A+B"})", "A+B"},
        TapCase{"tap 1 Twice", R"({"ok": true, "tapped": "Twice"})", "Twice 1"},
        TapCase{"tap 0  Leading", R"({"ok": true, "tapped": " Leading"})",
                "Leading"},
        TapCase{"tap 0 Leading",
                R"({"ok": false, "error": "no button 'Leading'"})", "none"},
        TapCase{"tap 0  Allow",
                R"({"ok": false, "error": "no button ' Allow'"})", "none"},
        TapCase{"tap 0 Allow Onc",
                R"({"ok": false, "error": "no button 'Allow Onc'"})", "none"},
        TapCase{"tap -1 Twice",
                R"({"ok": false, "error": "no button 'Twice'"})", "none"},
        TapCase{"tap 2 Twice", R"({"ok": false, "error": "no button 'Twice'"})",
                "none"},
        TapCase{"tap 1 Allow%20Once",
                R"({"ok": false, "error": "no button 'Allow Once'"})", "none"},
        TapCase{"tap 0 Allow%", kUsage, "none"},
        TapCase{"tap 0 %", kUsage, "none"},
        TapCase{"tap 0 A%2", kUsage, "none"},
        TapCase{"tap 0 %FF", kUsage, "none"},
        TapCase{"tap x Allow", kUsage, "none"},
        TapCase{"tap - Allow", kUsage, "none"},
        TapCase{"tap 1.0 Allow", kUsage, "none"},
        TapCase{"tap 9223372036854775808 Allow", kUsage, "none"},
        TapCase{"tap 0", kUsage, "none"}, TapCase{"tap", kUsage, "none"}));

TEST(Tap, ArgumentsAreCheckedBeforeTheAlert) {
  auto context = contextFor(kNoAlertScene);
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(*context, "tap 0 Allow", tap),
               R"({"ok": false, "error": "no alert"})");
  EXPECT_REPLY(command::answer(*context, "tap x Allow", tap), kUsage);
  EXPECT_REPLY(command::answer(*context, "tap 0", tap), kUsage);
  EXPECT_REPLY(command::answer(*context, "tap 0 50%", tap), kUsage);
}

TEST(Tap, ReallyTapsTheButton) {
  auto context = contextFor(kAlertScene);
  ASSERT_TRUE(context);
  ASSERT_REPLY(command::answer(*context, "tap 0 Allow", tap),
               R"({"ok": true, "tapped": "Allow"})");
  EXPECT_REPLY(command::answer(*context, "read", read),
               R"({"ok": true, "alert": null})");
  // One touch, on the middle of that button.
  std::vector<nlohmann::json> events = context->device().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "tap");
  EXPECT_EQ(events[0]["hit"]["identifier"], "allow");
  EXPECT_EQ(events[0]["point"], Reply::parse("[195, 260]"));
  EXPECT_REPLY(command::answer(*context, "tap 0 Allow", tap),
               R"({"ok": false, "error": "no alert"})");
}

}  // namespace
}  // namespace pelmot::system
