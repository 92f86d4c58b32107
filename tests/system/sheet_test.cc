#include "system/sheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::system {
namespace {

using command::Reply;
using testing::contextFor;
using testing::TestContext;

// An app that shows two sheets: an older one below, and the one in front
// with a status text its buttons write to. "Cafe\u0301" is decomposed.
constexpr char kSheetScene[] = R"({
  "apps": [
    {"bundle": "com.example.shop", "state": 4, "tree": [
      {"type": "sheet", "label": "Older", "frame": [0, 0, 390, 844],
       "children": [
        {"type": "button", "label": "Save Password",
         "frame": [20, 100, 350, 40]}]},
      {"type": "sheet", "label": "Save password?", "identifier": "save",
       "frame": [0, 400, 390, 444], "children": [
        {"type": "staticText", "label": "none", "identifier": "status",
         "frame": [20, 410, 350, 20]},
        {"type": "button", "label": "Save Password",
         "frame": [20, 440, 350, 40],
         "on_tap": [{"set": "status", "label": "saved"}]},
        {"type": "button", "label": "Cafe\u0301", "frame": [20, 490, 350, 40],
         "on_tap": [{"set": "status", "label": "cafe"}]},
        {"type": "button", "label": "Nicht jetzt", "frame": [20, 540, 350, 40],
         "on_tap": [{"set": "status", "label": "nicht jetzt"}]},
        {"type": "button", "label": "Not Now", "frame": [20, 590, 350, 40],
         "on_tap": [{"dismiss": true}]}
      ]}
    ]},
    {"bundle": "com.example.plain", "state": 4, "tree": [
      {"type": "sheet", "label": "Just text",
       "children": [{"type": "staticText", "label": "Hello"}]}]},
    {"bundle": "com.example.alerting", "state": 4, "tree": [
      {"type": "alert", "label": "Inside the app",
       "children": [{"type": "button", "label": "OK"}]}]}
  ]
})";

class SheetTest : public ::testing::Test {
 protected:
  // A fresh scene for each test keeps the taps of one case from showing in the next. If loading
  // fails, the fatal assertion here also keeps the test body from running, so the bodies use the
  // context unchecked.
  void SetUp() override {
    context_ = contextFor(kSheetScene);
    ASSERT_TRUE(context_);
  }

  // read-sheet with `titles` as the not-now set, counting how often the set
  // is asked for.
  Reply readWith(const std::string& line, std::set<std::string> titles) {
    titles_ = std::move(titles);
    return command::answer(*context_, line,
                           [this](command::CommandContext& context,
                                  const command::Arguments& arguments) {
                             return readSheetWith(
                                 context, arguments,
                                 [this]() -> const std::set<std::string>& {
                                   ++asked_;
                                   return titles_;
                                 });
                           });
  }

  // Reads what the last tap left behind. Each call goes through readWith(), so it can also raise
  // the count of title requests; tests that check the count do not call it.
  std::string status() {
    Reply reply = readWith("read-sheet com.example.shop", {});
    const Reply& window = reply["alert"];
    // Once the front sheet is dismissed, the older one becomes the last sheet and is what gets
    // read. It has no identifier, so comparing with save tells the two apart.
    if (!window.is_object() || window["identifier"] != "save") {
      return "<no front sheet>";
    }
    // The status text is the only static text in the front sheet outside its buttons, so it is the
    // first entry of texts.
    return window["texts"].at(0).get<std::string>();
  }

  std::unique_ptr<TestContext> context_;
  std::set<std::string> titles_;
  int asked_ = 0;
};

TEST_F(SheetTest, ReadsTheLastSheet) {
  // Both sheets have a Save Password button; the one at height 440 shows that the front sheet was
  // read. The decomposed label comes back just as the scene spells it.
  EXPECT_REPLY(readWith("read-sheet com.example.shop", {}),
               R"({"ok": true, "alert": {
    "title": "Save password?", "identifier": "save",
    "frame": [0, 400, 390, 444], "texts": ["none"],
    "buttons": [
      {"label": "Save Password", "identifier": "", "frame": [20, 440, 350, 40]},
      {"label": "Cafe\u0301", "identifier": "", "frame": [20, 490, 350, 40]},
      {"label": "Nicht jetzt", "identifier": "", "frame": [20, 540, 350, 40]},
      {"label": "Not Now", "identifier": "", "frame": [20, 590, 350, 40]}]}})");
  // Four buttons are compared, yet the titles are asked for a single time.
  EXPECT_EQ(asked_, 1);
}

struct NotNowCase {
  std::set<std::string> titles;
  std::string notNow;  // "" for no "not_now" key
};

class SheetNotNow : public SheetTest,
                    public ::testing::WithParamInterface<NotNowCase> {};

TEST_P(SheetNotNow, NamesTheFirstButtonWithATitle) {
  Reply reply = readWith("read-sheet com.example.shop", GetParam().titles);
  ASSERT_TRUE(reply["alert"].is_object());
  // With no match the key has to be absent altogether, not present with an empty value.
  if (GetParam().notNow.empty()) {
    EXPECT_FALSE(reply["alert"].contains("not_now")) << reply.dump();
  } else {
    EXPECT_EQ(reply["alert"]["not_now"], GetParam().notNow);
  }
}

// Later matches no button and not now differs in case, so neither gives a key. With both Not Now
// and Nicht jetzt in the set, the answer is Nicht jetzt, which stands before Not Now in the sheet.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetNotNow,
    ::testing::Values(NotNowCase{{}, ""}, NotNowCase{{"Later"}, ""},
                      NotNowCase{{"Not Now"}, "Not Now"},
                      NotNowCase{{"Not Now", "Nicht jetzt"}, "Nicht jetzt"},
                      // The set holds canonical forms; the reply gives the
                      // label as the sheet has it.
                      NotNowCase{{"Caf\u00e9", "Not Now"}, "Cafe\u0301"},
                      NotNowCase{{"not now"}, ""}));

// Getting the titles can mean reading files, so they are requested only when there is a button to
// compare them with.
TEST_F(SheetTest, NoSheetIsNullAndAsksForNoTitles) {
  EXPECT_REPLY(readWith("read-sheet com.example.missing", {"Not Now"}),
               R"({"ok": true, "alert": null})");
  // An alert inside an app is not a sheet, even though it has a button whose label is in the set.
  EXPECT_REPLY(readWith("read-sheet com.example.alerting", {"OK"}),
               R"({"ok": true, "alert": null})");
  // This sheet is found and described, but it has only a text. Hello is in the set and still
  // causes no request, because only buttons are compared.
  EXPECT_EQ(
      readWith("read-sheet com.example.plain", {"Hello"})["alert"]["title"],
      "Just text");
  EXPECT_EQ(asked_, 0);
}

// A missing bundle, a trailing space with nothing after it and a surplus word all get the usage
// reply. Two spaces between the words, as in the last check, count as one separator.
TEST_F(SheetTest, ReadSheetUsage) {
  for (const char* line :
       {"read-sheet", "read-sheet ", "read-sheet com.example.shop extra"}) {
    EXPECT_REPLY(readWith(line, {"Not Now"}),
                 R"({"ok": false, "error": "read-sheet <bundle>"})")
        << line;
  }
  EXPECT_TRUE(
      readWith("read-sheet  com.example.shop", {})["alert"].is_object());
}

struct TapSheetCase {
  std::string line;
  std::string reply;
  std::string status;  // the status text of the front sheet afterwards
};

class TapSheet : public SheetTest,
                 public ::testing::WithParamInterface<TapSheetCase> {};

TEST_P(TapSheet, PicksTheButtonOfTheLastSheet) {
  EXPECT_REPLY(command::answer(*context_, GetParam().line, tapSheet),
               GetParam().reply);
  EXPECT_EQ(status(), GetParam().status);
}

constexpr char kTapUsage[] =
    R"({"ok": false, "error": "tap-sheet <bundle> <n> <label>"})";

// Labels are percent-encoded because spaces separate the words: a plain Save Password makes one
// word too many. The composed Caf%C3%A9 still finds the decomposed label. The number counts from 0
// within the front sheet, so 1 finds nothing even though the older sheet has another Save
// Password, and -1 is a valid number without a button. The line is checked before the sheet is
// looked up: x or a broken escape gives the usage reply even for an app that is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapSheet,
    ::testing::Values(
        TapSheetCase{"tap-sheet com.example.shop 0 Save%20Password",
                     R"({"ok": true, "tapped": "Save Password"})", "saved"},
        TapSheetCase{"tap-sheet com.example.shop 0 Caf%C3%A9",
                     R"({"ok": true, "tapped": "Café"})", "cafe"},
        TapSheetCase{"tap-sheet  com.example.shop  +0  Nicht%20jetzt",
                     R"({"ok": true, "tapped": "Nicht jetzt"})", "nicht jetzt"},
        TapSheetCase{"tap-sheet com.example.shop 0 Not%20Now",
                     R"({"ok": true, "tapped": "Not Now"})",
                     "<no front sheet>"},
        TapSheetCase{"tap-sheet com.example.shop 0 Save Password", kTapUsage,
                     "none"},
        TapSheetCase{"tap-sheet com.example.shop -1 Save%20Password",
                     R"({"ok": false, "error": "no button 'Save Password'"})",
                     "none"},
        TapSheetCase{"tap-sheet com.example.shop 1 Save%20Password",
                     R"({"ok": false, "error": "no button 'Save Password'"})",
                     "none"},
        TapSheetCase{"tap-sheet com.example.missing 0 OK",
                     R"({"ok": false, "error": "no sheet"})", "none"},
        TapSheetCase{"tap-sheet com.example.alerting 0 OK",
                     R"({"ok": false, "error": "no sheet"})", "none"},
        TapSheetCase{"tap-sheet com.example.missing x OK", kTapUsage, "none"},
        TapSheetCase{"tap-sheet com.example.missing 0 100%", kTapUsage, "none"},
        TapSheetCase{"tap-sheet com.example.missing 0", kTapUsage, "none"},
        TapSheetCase{"tap-sheet com.example.shop", kTapUsage, "none"}));

// The set through the body itself: the device's own system root, in
// German, once the runner's host names no other.
TEST(ReadSheet, RecognisesTheDevicesOwnNotNowTitle) {
  const std::string scene = R"({
    "languages": ["de-DE", "en"], "system_root": "root",
    "apps": [{"bundle": "com.example.shop", "tree": [
      {"type": "sheet", "children": [
        {"type": "button", "label": "Not Now"},
        {"type": "button", "label": "Nicht jetzt"}]}]}]})";
  auto context = contextFor(scene, PELMOT_SOURCE_DIR "/scenes");
  ASSERT_TRUE(context);
  NotNowTitleSet own(std::nullopt);
  // The read-sheet body over the set `titles`.
  const auto over = [](NotNowTitleSet& titles) -> command::Body {
    return [&titles](command::CommandContext& at,
                     const command::Arguments& arguments) {
      return readSheet(at, arguments, titles);
    };
  };
  Reply reply =
      command::answer(*context, "read-sheet com.example.shop", over(own));
  EXPECT_EQ(reply["alert"]["not_now"], "Nicht jetzt") << reply.dump();

  // A root the host named wins over the device's own: here one
  // without the frameworks, so no button is recognised.
  auto elsewhere = contextFor(scene, PELMOT_SOURCE_DIR "/scenes");
  ASSERT_TRUE(elsewhere);
  NotNowTitleSet named(std::string("/nonexistent"));
  reply =
      command::answer(*elsewhere, "read-sheet com.example.shop", over(named));
  EXPECT_FALSE(reply["alert"].contains("not_now")) << reply.dump();
}

}  // namespace
}  // namespace pelmot::system
