#include "gestures/type_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::gestures {
namespace {

using command::Reply;
using nlohmann::json;
using testing::TestContext;
using Marks = std::vector<std::string>;

constexpr char kShop[] = "com.example.shop";
constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";

// A field of the shop, 350 by 44 at x 20, labelled by its placeholder.
json field(const std::string& placeholder, double y, json extra = {}) {
  json node = {{"type", "textField"},
               {"identifier", placeholder},
               {"placeholder", placeholder},
               {"frame", {20, y, 350, 44}}};
  if (extra.is_object()) node.update(extra);
  return node;
}

const std::string kLongName = [] {
  std::string name;  // 250 user-perceived characters of 3 bytes each
  for (int i = 0; i < 250; ++i) name += "e\u0301";
  return name;
}();

std::string shopScene() {
  const json tree = {
      field("Email", 60),
      field("Name", 110, {{"value", "Ada Lovelace"}}),
      field("Code", 160, {{"value", "12345"}, {"select_all", false}}),
      field("Locked", 210, {{"refuses_focus", true}}),
      field("Slow", 260, {{"focus_delay", 1}}),
      field("Rejects", 310,
            {{"rejects_text", true}, {"identifier", kLongName}}),
      field("Stuck", 360, {{"value", "old"}, {"rejects_text", true}}),
      field("Full name", 410),
      {{"type", "textField"},
       {"placeholder", "Pin"},
       {"identifier", "pin"},
       {"value", "99"},
       {"select_all", false},
       {"frame", {300, 460, 20, 40}}},
      // One character each, beside the pin.
      field("One", 460, {{"value", "x"}, {"frame", {20, 460, 130, 40}}}),
      field("Dot", 460,
            {{"value", "."},
             {"select_all", false},
             {"frame", {150, 460, 130, 40}}}),
      // Below the keyboard's top once the keyboard shows.
      field("Low", 700, {{"value", "abc"}, {"select_all", false}}),
      {{"type", "staticText"},
       {"label", "Email"},
       {"frame", {20, 20, 350, 30}}},
  };
  return json{{"apps", {{{"bundle", kShop}, {"tree", tree}}}}}.dump();
}

// A job that is to stop once the device's clock reaches `stopAt`: past its
// time limit, or its runner quitting.
class JobContext : public TestContext {
 public:
  using TestContext::TestContext;
  bool stopping() override { return stopAt && platform().now() >= *stopAt; }
  std::optional<platform::WallTime> stopAt;
};

class TypeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto device = testing::deviceFor(shopScene());
    ASSERT_TRUE(device);
    context_ = std::make_unique<JobContext>(std::move(device));
    // As the runner does: the device's issues land in the context's slot.
    TestContext* context = context_.get();
    context_->device().setIssueHook([context](const std::string& description) {
      context->issue() = description;
    });
  }
  void TearDown() override {
    if (context_) context_->device().setIssueHook({});
  }

  Reply type(const std::string& rest) {
    return command::answer(
        *context_, "type-app com.example.shop 0,0,390,844 " + rest, typeApp);
  }
  std::optional<std::string> text(const std::string& identifier) {
    return context_->device().fieldText(kShop, identifier);
  }
  // The device's events of one kind, in order.
  std::vector<json> events(const std::string& kind) {
    std::vector<json> found;
    for (const json& event : context_->device().events()) {
      if (event["event"] == kind) found.push_back(event);
    }
    return found;
  }
  std::size_t count(const std::string& mark) {
    std::size_t n = 0;
    for (const std::string& m : context_->marks()) n += m == mark;
    return n;
  }

  std::unique_ptr<JobContext> context_;
};

TEST_F(TypeAppTest, TypesIntoAPlaceholderFieldAndPutsTheKeyboardAway) {
  const std::string typed = "it's 100% \"me\" + 🙂\nbye";
  EXPECT_REPLY(type("0 Full%20name " + platform::addingPercentEncoding(typed)),
               R"({"ok":true,"typed":"Full name","cleared":0,
                   "keyboard":"down","holds":22})");
  EXPECT_EQ(text("Full name"), typed);
  EXPECT_EQ(
      context_->marks(),
      (Marks{"begin", "elements app0 snapshot", "elements app0 read",
             "field found", "tapped", "focus taken", "keys begin", "keys sent",
             "keyboard app0 snapshot", "keyboard app0 read", "bar tap app0",
             "bar tapped", "keyboard app0 snapshot", "keyboard app0 read",
             "keyboard down", "elements app0 snapshot", "elements app0 read"}));
  // Holding only its placeholder, the field gets no select-all and no
  // deletes: the one key chord is the focus probe.
  const std::vector<json> keys = events("key");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["key"], "rightArrow");
  EXPECT_JSON(keys[0]["modifiers"], 16);
  const std::vector<json> texts = events("text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_JSON(texts[0]["characters"], platform::characterCount(typed));
  const std::vector<json> taps = events("tap");
  ASSERT_FALSE(taps.empty());
  EXPECT_JSON(taps[0]["point"], json({195, 432}));
}

TEST_F(TypeAppTest, WithoutATextTheFieldIsOnlyFocusedAndCleared) {
  EXPECT_REPLY(type("0 Name"),
               R"({"ok":true,"typed":"Name","cleared":12,"keyboard":"down",
                   "holds":0})");
  EXPECT_EQ(text("Name"), "");
  EXPECT_EQ(events("text").size(), 1u);  // the one delete
  // First and second reads, and the one that says what the field holds.
  EXPECT_EQ(count("elements app0 read"), 3u);
}

TEST_F(TypeAppTest, WhenSelectAllFailsTheHeldCountIsDeletedFromTheEnd) {
  struct Case {
    const char* field;
    const char* identifier;
    json end;  // where the second tap lands
    std::size_t deletes;
  };
  for (const Case& c : {Case{"Code", "Code", {362, 182}, 4},
                        Case{"Pin", "pin", {315, 480}, 1}}) {
    SCOPED_TRACE(c.field);
    context_->device().clearRecord();
    context_->clearMarks();
    Reply reply = type(std::string("0 ") + c.field + " new");
    EXPECT_JSON(reply["cleared"], c.deletes + 1) << reply.dump();
    EXPECT_EQ(text(c.identifier), "new");
    const std::vector<json> taps = events("tap");
    ASSERT_GE(taps.size(), 2u);
    EXPECT_JSON(taps[1]["point"], c.end);
    // One delete after select-all, then the counted ones in one call, then
    // the text.
    const std::vector<json> texts = events("text");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_JSON(texts[0]["characters"], 1);
    EXPECT_JSON(texts[1]["characters"], c.deletes);
    EXPECT_JSON(texts[2]["characters"], 3);
    EXPECT_JSON(reply["holds"], 3);
    EXPECT_EQ(count("elements app0 read"), 4u);
  }
}

TEST_F(TypeAppTest, AFieldHoldingOneCharacterIsClearedFirst) {
  for (const char* name : {"One", "Dot"}) {
    SCOPED_TRACE(name);
    const Reply reply = type(std::string("0 ") + name + " new");
    EXPECT_REPLY(reply, std::string(R"({"ok":true,"typed":")") + name +
                            R"(","cleared":1,"keyboard":"down","holds":3})");
    EXPECT_EQ(text(name), "new");
  }
}

TEST_F(TypeAppTest, AFieldGoneFromTheListAfterClearingStillGetsTheText) {
  // Once focused, the keyboard covers the field, so the second read does
  // not find it; the text goes to the app all the same. With the keyboard
  // away the field is listed again, and what it holds shows that the
  // clearing did not take.
  EXPECT_REPLY(type("0 Low xyz"),
               R"({"ok":true,"typed":"Low","cleared":3,"keyboard":"down",
                   "holds":5})");
  EXPECT_EQ(text("Low"), "abxyz");
  EXPECT_EQ(count("elements app0 read"), 3u);
}

TEST_F(TypeAppTest, TextThatSurvivesEveryDeleteStopsTheCommand) {
  EXPECT_REPLY(
      type("0 Stuck s3cret"),
      R"({"ok":false,"error":"the field 'Stuck' still holds 3 characters after its text was deleted; nothing was typed"})");
  EXPECT_EQ(text("Stuck"), "old");
  EXPECT_EQ(count("keys begin"), 0u);
}

// A single character left after the clear is text left all the same.
TEST(TypeAppClearing, OneCharacterLeftStopsTheCommand) {
  const json tree = json::array(
      {field("Stuck one", 60, {{"value", "x"}, {"rejects_text", true}})});
  auto context = testing::contextFor(
      json{{"apps", {{{"bundle", kShop}, {"tree", tree}}}}}.dump());
  ASSERT_TRUE(context);
  TestContext* raw = context.get();
  context->device().setIssueHook(
      [raw](const std::string& description) { raw->issue() = description; });
  const Reply reply = command::answer(
      *context, "type-app com.example.shop 0,0,390,844 0 Stuck%20one new",
      typeApp);
  context->device().setIssueHook({});
  EXPECT_REPLY(
      reply,
      R"({"ok":false,"error":"the field 'Stuck one' still holds 1 characters after its text was deleted; nothing was typed"})");
}

// A field that sticks out of its form is tapped in the part inside the
// form, where a finger reaches it, for the focus and for the caret at its
// end; the centre of its whole frame lies on the form's edge, outside it.
TEST(TypeAppReach, AFieldHalfOutsideItsFormIsTappedInsideIt) {
  const json tree = json::array({{{"type", "other"},
                                  {"frame", {0, 360, 390, 60}},
                                  {"children",
                                   {field("Note", 390,
                                          {{"value", "old"},
                                           {"select_all", false},
                                           {"frame", {20, 390, 350, 60}}})}}}});
  auto context = testing::contextFor(
      json{{"apps", {{{"bundle", kShop}, {"tree", tree}}}}}.dump());
  ASSERT_TRUE(context);
  EXPECT_REPLY(
      command::answer(*context,
                      "type-app com.example.shop 0,0,390,844 0 Note new",
                      typeApp),
      R"({"ok":true,"typed":"Note","cleared":3,"keyboard":"down","holds":3})");
  EXPECT_EQ(context->device().fieldText(kShop, "Note"), "new");
  std::vector<json> taps;
  for (const json& event : context->device().events()) {
    if (event["event"] == "tap") taps.push_back(event);
  }
  ASSERT_GE(taps.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(taps[i]["hit"]["identifier"], "Note");
    EXPECT_JSON(taps[i]["point"][1], 405);
  }
}

TEST_F(TypeAppTest, AFieldThatTakesTimeIsProbedEvery300Ms) {
  EXPECT_REPLY(type("0 Slow abc"),
               R"({"ok":true,"typed":"Slow","cleared":0,"keyboard":"down",
                   "holds":3})");
  EXPECT_EQ(count("focus not yet"), 4u);  // at 0, 0.3, 0.6 and 0.9 s
  EXPECT_EQ(count("focus taken"), 1u);
  EXPECT_EQ(text("Slow"), "abc");
}

TEST_F(TypeAppTest, AFieldThatNeverTakesTheFocusFailsAfterFourSeconds) {
  const platform::WallTime start = context_->platform().now();
  EXPECT_REPLY(
      type("0 Locked secret"),
      std::string(
          R"({"ok":false,"error":"the field 'Locked' did not take the keyboard within 4 s ()") +
          kNoFocus + R"(); nothing was typed"})");
  // Probes at 0, 0.3, ... 3.9 s after the tap.
  EXPECT_EQ(count("focus not yet"), 14u);
  EXPECT_EQ(count("focus taken"), 0u);
  EXPECT_EQ(context_->marks().back(), "focus not yet");
  EXPECT_DOUBLE_EQ(platform::secondsBetween(start, context_->platform().now()),
                   4.2);
  EXPECT_TRUE(events("text").empty());
  EXPECT_FALSE(context_->issue());
}

TEST_F(TypeAppTest, AFieldThatNeverTakesTheFocusStopsProbingOnceTheJobStops) {
  const platform::WallTime start = context_->platform().now();
  context_->stopAt = platform::plusSeconds(start, 1);
  EXPECT_REPLY(type("0 Locked secret"), command::stopped().dump());
  // Probes at 0, 0.3, 0.6 and 0.9 s; the step after the next pause stops.
  EXPECT_EQ(count("focus not yet"), 4u);
  EXPECT_EQ(context_->marks().back(), "focus not yet");
  EXPECT_DOUBLE_EQ(platform::secondsBetween(start, context_->platform().now()),
                   1.2);
  EXPECT_TRUE(events("text").empty());
}

TEST_F(TypeAppTest, ARejectedTextIsMaskedInTheMessageCutTo200Characters) {
  const std::string secret = "hunter2 \"pw\"";
  Reply reply = type("0 Rejects " + platform::addingPercentEncoding(secret));
  ASSERT_EQ(reply["ok"], false) << reply.dump();
  const std::string error = reply["error"].get<std::string>();
  const std::string head = "the field 'Rejects' did not take the text (";
  const std::string tail = "); it may hold a part of it";
  ASSERT_TRUE(error.starts_with(head)) << error;
  ASSERT_TRUE(error.ends_with(tail)) << error;
  const std::string issue =
      error.substr(head.size(), error.size() - head.size() - tail.size());
  EXPECT_TRUE(issue.starts_with("Failed to type \"\u2026\" into ")) << issue;
  EXPECT_EQ(platform::characterCount(issue), 200u);
  EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);
  for (const std::string& m : context_->marks()) {
    EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
  }
  for (const json& event : context_->device().events()) {
    EXPECT_EQ(event.dump().find("hunter2"), std::string::npos) << event.dump();
  }
  EXPECT_EQ(context_->marks().back(), "keys begin");
}

TEST_F(TypeAppTest, MissingFieldsUnreadableAppsAndUsage) {
  const char kUsage[] =
      R"({"ok":false,"error":"type-app <bundle> <x,y,w,h> <n> <label> [<text>]"})";
  for (const char* line : {
           "type-app com.example.shop 0,0,390,844 0",
           "type-app com.example.shop 0,0,390,844 0 Email a b",
           "type-app com.example.shop 0,0,390 0 Email",
           "type-app com.example.shop 0,0,390,844 1.5 Email",
           "type-app com.example.shop 0,0,390,844 x Email",
           "type-app com.example.shop 0,0,390,844 0 Em%zzail",
           "type-app com.example.shop 0,0,390,844 0 Email 100%",
           "type-app com.example.shop 0,0,390,844 0 Email %FF",
           "type-app , 0,0,390,844 0 Email",
       }) {
    SCOPED_TRACE(line);
    EXPECT_REPLY(command::answer(*context_, line, typeApp), kUsage);
  }
  EXPECT_TRUE(context_->marks().empty());

  // The static text "Email" is no field; one Email field only.
  for (const char* n : {"1", "-1", "+9223372036854775807"}) {
    SCOPED_TRACE(n);
    EXPECT_REPLY(type(std::string(n) + " Email abc"),
                 R"({"ok":false,"error":"no field 'Email'"})");
  }
  EXPECT_REPLY(type("0 Nothing%20here abc"),
               R"({"ok":false,"error":"no field 'Nothing here'"})");
  EXPECT_EQ(context_->marks().back(), "elements app0 read");

  context_->device().setSnapshotFails(kShop, -1);
  context_->clearMarks();
  EXPECT_REPLY(type("0 Email abc"),
               R"({"ok":false,"error":"the app could not be read"})");
  EXPECT_EQ(context_->marks(),
            (Marks{"begin", "elements app0 snapshot", "elements app0 nil"}));
  EXPECT_TRUE(events("tap").empty());
}

// Fields that keep what is typed in different ways, and one that the
// keyboard still covers at the end.
constexpr char kHoldsScene[] = R"({"apps": [
  {"bundle": "com.example.form", "tree": [
    {"type": "textField", "placeholder": "Plain", "frame": [20, 60, 350, 44]},
    {"type": "textField", "placeholder": "Zip", "max_length": 5,
     "frame": [20, 110, 350, 44]},
    {"type": "secureTextField", "placeholder": "Secret",
     "frame": [20, 160, 350, 44]},
    {"type": "textField", "placeholder": "Note", "value": "old note",
     "frame": [20, 210, 350, 44]},
    {"type": "searchField", "placeholder": "Search",
     "frame": [20, 260, 350, 44]}]},
  {"bundle": "com.example.stuck", "keyboard": {"ignores_done": true}, "tree": [
    {"type": "textField", "placeholder": "Low", "frame": [20, 700, 350, 44]}]}
]})";

TEST(TypeAppHolds, SaysWhatTheFieldHoldsAfterTyping) {
  struct Case {
    const char* bundle;
    const char* words;  // after the window
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"com.example.form", "0 Plain Ada%20Lovelace",
       R"({"ok":true,"typed":"Plain","cleared":0,"keyboard":"down",
           "holds":12})"},
      // Characters as a user sees them: an accent typed apart is one.
      {"com.example.form", "0 Plain Cafe%CC%81",
       R"({"ok":true,"typed":"Plain","cleared":12,"keyboard":"down",
           "holds":4})"},
      // Kept short without a word from the field: still a success.
      {"com.example.form", "0 Zip 123456789",
       R"({"ok":true,"typed":"Zip","cleared":0,"keyboard":"down",
           "holds":5})"},
      // A secure field's bullets are counted; its text never shows.
      {"com.example.form", "0 Secret hunter2",
       R"({"ok":true,"typed":"Secret","cleared":0,"keyboard":"down",
           "holds":7})"},
      {"com.example.form", "0 Note new",
       R"({"ok":true,"typed":"Note","cleared":8,"keyboard":"down",
           "holds":3})"},
      {"com.example.form", "0 Note",
       R"({"ok":true,"typed":"Note","cleared":3,"keyboard":"down",
           "holds":0})"},
      // Typing what the field shows when empty reads as empty.
      {"com.example.form", "0 Search Search",
       R"({"ok":true,"typed":"Search","cleared":0,"keyboard":"down",
           "holds":0})"},
      // A keyboard that stays up covers the field: it is not listed, so
      // nothing is said of what it holds.
      {"com.example.stuck", "0 Low abc",
       R"({"ok":true,"typed":"Low","cleared":0,"keyboard":"up"})"},
  };
  auto context = testing::contextFor(kHoldsScene);
  ASSERT_TRUE(context);
  TestContext* slot = context.get();
  context->device().setIssueHook(
      [slot](const std::string& description) { slot->issue() = description; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Reply reply = command::answer(
        *context,
        std::string("type-app ") + c.bundle + " 0,0,390,844 " + c.words,
        typeApp);
    EXPECT_REPLY(reply, c.reply);
    EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);
  }
  context->device().setIssueHook({});
}

TEST(Masked, ReplacesEveryCopyOfTheTextThenCuts) {
  EXPECT_EQ(masked("typed \"ab\" and ab", "ab"), "typed \"\u2026\" and \u2026");
  EXPECT_EQ(masked("nothing typed", ""), "nothing typed");
  EXPECT_EQ(masked(std::string(300, 'x'), "y"), std::string(200, 'x'));
  // Cut by user-perceived characters, never inside one.
  std::string flags;
  for (int i = 0; i < 201; ++i) flags += "\U0001F1E9\U0001F1EA";
  const std::string cut = masked(flags, "");
  EXPECT_EQ(platform::characterCount(cut), 200u);
  EXPECT_EQ(cut.size(), 200u * 8);
}

}  // namespace
}  // namespace pelmot::gestures
