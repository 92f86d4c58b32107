// Focus, the keyboard, keys and drags on the simulated device.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// Drives the simulated device the way a test client would and checks what comes back. A scene
// written as JSON is loaded into a fresh device, input goes in through applications, elements and
// coordinates, and results are read from snapshots, field text, the event record and the reported
// issues. The fixture holds the device, the application taken from it and the list of issues its
// hook has seen, so a new load must come before anything is fetched from the device. Time moves
// only through the device's own clock, which lets delays and drag durations be checked to exact
// values. The drag tests build on the same fixture with a scrolling page in place of the form.
constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";

// Each field carries at most one special setting, so a test can pick its behaviour by identifier.
// The rows start 50 points apart and are 44 high, so they do not overlap, and the last ends at y
// 394, clear of the bar at 509 and the keyboard at 553.
constexpr char kFormScene[] = R"({
  "apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "textField", "identifier": "email", "placeholder": "Email",
     "value": "old@example.com", "frame": [20, 100, 350, 44]},
    {"type": "textField", "identifier": "plain", "value": "keep",
     "select_all": false, "frame": [20, 150, 350, 44]},
    {"type": "textField", "identifier": "slow", "focus_delay": 1.5,
     "frame": [20, 200, 350, 44]},
    {"type": "textField", "identifier": "stubborn", "refuses_focus": true,
     "frame": [20, 250, 350, 44]},
    {"type": "textField", "identifier": "short", "max_length": 4,
     "frame": [20, 300, 350, 44]},
    {"type": "other", "frame": [20, 350, 350, 44], "children": [
      {"type": "staticText", "label": "inside a field's row",
       "frame": [20, 350, 100, 44]}]}
  ]}]
})";

class InputTest : public ::testing::Test {
 protected:
  // Replaces the device and the application, so elements, queries and coordinates taken earlier
  // belong to the old device and must be fetched again. hooked_ is not emptied here: a test that
  // loads several scenes and counts issues has to clear it itself. The ASSERT leaves only this
  // helper, not the calling test.
  void load(const std::string& scene) {
    device_ = deviceFor(scene);
    ASSERT_TRUE(device_);
    app_ = device_->application("com.example.shop");
    device_->setIssueHook(
        [this](const std::string& d) { hooked_.push_back(d); });
  }
  void SetUp() override { load(kFormScene); }

  // Taps a field by identifier, through the element's own tap.
  void tapField(const std::string& id) {
    // Looks among elements of type textField only, so a searchField, textView or secureTextField
    // is not found here; tests that use those tap by position instead. When nothing matches, FAIL
    // ends this helper but the test goes on.
    auto fields = app_->descendantsMatchingType(ElementType::kTextField);
    for (auto& field : fields->allElementsBoundByIndex()) {
      if (field->snapshot()->identifier == id) return field->tap();
    }
    FAIL() << "no field " << id;
  }
  std::string text(const std::string& id) {
    // The fallback text keeps a field without a value apart from one whose value is the empty
    // string, and makes a failed comparison readable.
    return device_->fieldText("com.example.shop", id).value_or("<none>");
  }
  // Returns a raw pointer, null when no keyboard is shown. Callers that pass a temporary snapshot
  // only test it for null within the same expression; to read its frame, the snapshot is kept in a
  // variable first.
  const Snapshot* keyboardIn(const Snapshot& s) {
    return byType(s, ElementType::kKeyboard);
  }

  std::unique_ptr<SimDevice> device_;
  std::shared_ptr<Application> app_;
  // Issue texts in the order they were reported, gathered across every device this fixture has
  // loaded.
  std::vector<std::string> hooked_;
};

// The expected frames follow from a 390 by 844 screen: a keyboard 291 high starts at 844 - 291 =
// 553, and the bar of 44 sits on top of it at 553 - 44 = 509. "Done" is 60 wide and ends 8 points
// from the right edge, at 322 + 60 = 382.
TEST_F(InputTest, TapOnFieldShowsKeyboardAndBarAtTheirFrames) {
  EXPECT_FALSE(keyboardIn(*app_->snapshot()));
  tapField("email");
  EXPECT_EQ(device_->focusedIdentifier("com.example.shop"), "email");
  auto snapshot = app_->snapshot();
  ASSERT_OK(snapshot);
  const auto& children = snapshot->children;
  // Guards the two lookups below: with fewer than two children, size() - 2 would wrap around,
  // since it is unsigned.
  ASSERT_GE(children.size(), 2u);
  // Appended at the root: the bar, then the keyboard, last.
  const Snapshot& keyboard = children.back();
  const Snapshot& bar = children[children.size() - 2];
  EXPECT_EQ(keyboard.elementType, ElementType::kKeyboard);
  EXPECT_EQ(keyboard.frame, (Rect{0, 553, 390, 291}));
  EXPECT_TRUE(byType(keyboard, ElementType::kKey));
  for (const char* label : {"shift", "delete", "Return"}) {
    const Snapshot* b = byLabel(keyboard, label);
    ASSERT_TRUE(b) << label;
    EXPECT_EQ(b->elementType, ElementType::kButton);
  }
  EXPECT_EQ(bar.elementType, ElementType::kToolbar);
  EXPECT_EQ(bar.frame, (Rect{0, 509, 390, 44}));
  ASSERT_EQ(bar.children.size(), 3u);
  EXPECT_EQ(bar.children[0].label, "Previous");
  EXPECT_EQ(bar.children[0].frame, (Rect{8, 509, 40, 44}));
  EXPECT_EQ(bar.children[1].label, "Next");
  EXPECT_EQ(bar.children[1].frame, (Rect{52, 509, 40, 44}));
  EXPECT_EQ(bar.children[2].label, "Done");
  EXPECT_EQ(bar.children[2].frame, (Rect{322, 509, 60, 44}));
  // Queries see them too.
  EXPECT_EQ(app_->descendantsMatchingType(ElementType::kKeyboard)->count(), 1u);
  // "Done" puts the keyboard away and the field loses focus.
  app_->descendantsMatchingType(ElementType::kButton)
      ->matchingLabel("Done")
      ->firstMatch()
      ->tap();
  EXPECT_FALSE(keyboardIn(*app_->snapshot()));
  EXPECT_FALSE(device_->focusedIdentifier("com.example.shop"));
}

// Tells three reactions to "Done" apart by tapping the same point twice. By default the first tap
// puts the keyboard away; with ignores_done neither tap changes anything; with drops_accessory the
// first tap removes only the bar, so the second finds no "Done" and the keyboard stays up.
TEST_F(InputTest, KeyboardSettingsChangeDoneAndFrames) {
  struct Case {
    const char* keyboard;
    bool upAfterFirstDone;
    bool barAfterFirstDone;
    bool upAfterSecondDone;
  };
  const std::vector<Case> cases = {
      {R"({})", false, false, false},
      {R"({"ignores_done": true})", true, true, true},
      {R"({"drops_accessory": true})", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyboard);
    // The case's keyboard settings are a whole JSON object, spliced in between the two halves of
    // the scene.
    load(std::string(
             R"({"apps": [{"bundle": "com.example.shop", "keyboard": )") +
         c.keyboard +
         R"(, "tree": [{"type": "searchField", "frame": [0, 0, 390, 44]}]}]})");
    tapAt(*app_, 10, 10);
    for (int tap = 0; tap < 2; ++tap) {
      // The point lies within the button's x 322 to 382 and y 509 to 553. The scene's only element
      // ends at y 44, so once the bar is gone a tap here meets nothing of the tree.
      tapAt(*app_, 350, 530);  // where "Done" is
      auto s = app_->snapshot();
      const bool up = keyboardIn(*s) != nullptr;
      const bool bar = byLabel(*s, "Done") != nullptr;
      EXPECT_EQ(up, tap == 0 ? c.upAfterFirstDone : c.upAfterSecondDone);
      if (tap == 0) {
        EXPECT_EQ(bar, c.barAfterFirstDone);
      }
    }
  }
  // Frames are worked out from the scene's own screen and keyboard height: 568 - 200 = 368 for the
  // top edge, with the width taken from the screen. With accessory set to false the bar is missing
  // from the start, not just after a tap.
  load(R"({"screen": [320, 568], "apps": [{"bundle": "com.example.shop",
    "keyboard": {"height": 200, "accessory": false},
    "tree": [{"type": "textView", "frame": [0, 0, 320, 44]}]}]})");
  tapAt(*app_, 10, 10);
  auto s = app_->snapshot();
  ASSERT_TRUE(keyboardIn(*s));
  EXPECT_EQ(keyboardIn(*s)->frame, (Rect{0, 368, 320, 200}));
  EXPECT_FALSE(byType(*s, ElementType::kToolbar));
}

// A keyboard whose bar goes after the first "Done", over a button that
// lies where the bar's "Done" was.
constexpr char kDroppedBarScene[] = R"({
  "apps": [{"bundle": "com.example.shop",
    "keyboard": {"drops_accessory": true}, "tree": [
    {"type": "staticText", "identifier": "status", "label": "idle"},
    {"type": "textField", "identifier": "f", "frame": [0, 0, 390, 44]},
    {"type": "button", "identifier": "under", "frame": [300, 509, 90, 44],
     "on_tap": [{"set": "status", "label": "under"}]}]}]
})";

// The button spans x 300 to 390 and y 509 to 553, so it covers the whole of "Done", and the same
// point (350, 530) reaches first one and then the other. Its on_tap changes the status label,
// which shows that the touch ran the action and was not merely recorded. Tapping a button does not
// take focus from the field.
TEST_F(InputTest, ADroppedBarLetsTouchesThroughToWhatLiesUnderIt) {
  load(kDroppedBarScene);
  tapAt(*app_, 10, 10);
  tapAt(*app_, 350, 530);  // "Done": the bar goes, the keyboard stays
  ASSERT_TRUE(keyboardIn(*app_->snapshot()));
  ASSERT_FALSE(byLabel(*app_->snapshot(), "Done"));
  tapAt(*app_, 350, 530);  // where "Done" was
  EXPECT_EQ(device_->events().back()["hit"]["identifier"], "under");
  EXPECT_EQ(byIdentifier(*app_->snapshot(), "status")->label, "under");
  EXPECT_EQ(device_->focusedIdentifier("com.example.shop"), "f");
  EXPECT_TRUE(keyboardIn(*app_->snapshot()));
}

TEST_F(InputTest, ADroppedBarIsShownAgainWhenAFieldTakesFocusAfresh) {
  load(kDroppedBarScene);
  tapAt(*app_, 10, 10);
  tapAt(*app_, 350, 530);
  ASSERT_FALSE(byLabel(*app_->snapshot(), "Done"));
  // A second tap on the field that still has focus brings no bar back.
  tapAt(*app_, 10, 10);
  EXPECT_FALSE(byLabel(*app_->snapshot(), "Done"));
  // Takes focus away without a touch, so the next tap on the field counts as taking focus anew,
  // unlike the tap just before it.
  device_->dropFocus("com.example.shop");
  ASSERT_FALSE(keyboardIn(*app_->snapshot()));
  tapAt(*app_, 10, 10);
  const auto s = app_->snapshot();
  ASSERT_TRUE(keyboardIn(*s));
  EXPECT_TRUE(byLabel(*s, "Done"));
  EXPECT_TRUE(byType(*s, ElementType::kToolbar));
}

// Queries kept across a loss of focus see the keyboard go with it, and a
// tap where its keys were reaches what lies under them.
TEST_F(InputTest, KeptQueriesSeeTheKeyboardGoWhenFocusIsDropped) {
  // Both queries are made before there is a keyboard. The same objects then count it while it is
  // up and report zero afterwards, so a query is evaluated when asked and does not keep its first
  // answer.
  auto keyboards = app_->descendantsMatchingType(ElementType::kKeyboard);
  auto keys = app_->descendantsMatchingType(ElementType::kKey);
  tapField("email");
  ASSERT_EQ(keyboards->count(), 1u);
  ASSERT_GT(keys->count(), 0u);
  device_->dropFocus("com.example.shop");
  EXPECT_EQ(keyboards->count(), 0u);
  EXPECT_EQ(keys->count(), 0u);
  // firstMatch() on a query without matches still gives an element that can be asked whether it
  // exists.
  EXPECT_FALSE(keyboards->firstMatch()->exists());
  EXPECT_FALSE(device_->focusedIdentifier("com.example.shop"));
}

TEST_F(InputTest, KeyboardLiesOverAShownSheet) {
  // The sheet reaches from y 300 to 844, so it also covers the area of the bar and the keyboard.
  // The tap at (350, 530) falls inside both, and the recorded hit shows which one is on top.
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "sheet", "frame": [0, 300, 390, 544], "children": [
      {"type": "textField", "identifier": "code", "frame": [20, 320, 350, 44]}]}]}]})");
  tapAt(*app_, 30, 330);
  ASSERT_TRUE(keyboardIn(*app_->snapshot()));
  tapAt(*app_, 350, 530);  // "Done", over the sheet
  EXPECT_FALSE(keyboardIn(*app_->snapshot()));
  EXPECT_EQ(device_->events().back()["hit"]["label"], "Done");
}

TEST_F(InputTest, CommandAAndDeleteEmptyTheField) {
  tapField("email");
  app_->typeKey("a", kCommandFlag);
  app_->typeText(kKeyDelete);
  EXPECT_EQ(text("email"), "");
  app_->typeText("new@example.com");
  EXPECT_EQ(text("email"), "new@example.com");
  EXPECT_TRUE(hooked_.empty());
}

TEST_F(InputTest, WithoutSelectAllCommandALeavesTheText) {
  tapField("plain");
  app_->typeKey("a", kCommandFlag);
  app_->typeText(kKeyDelete);
  EXPECT_EQ(text("plain"), "kee");  // only the character before the caret
  // Four deletes meet the three characters left in "kee"; the last one finds nothing to remove and
  // is harmless. Starting from a std::string makes + join the pieces as text.
  app_->typeText(std::string(kKeyDelete) + kKeyDelete + kKeyDelete +
                 kKeyDelete);
  EXPECT_EQ(text("plain"), "");
}

// An attempt is recorded first and the issue it causes follows it. Typed text is recorded by its
// number of characters, here 5 for "hello", and not by its content. Comparing the whole record
// also shows that taking a snapshot or reading a field adds no event.
TEST_F(InputTest, TypingWithoutFocusRecordsTheIssueAndChangesNothing) {
  const auto before = app_->snapshot();
  app_->typeText("hello");
  app_->typeKey(kKeyRightArrow, kCommandFlag);
  EXPECT_EQ(hooked_, (std::vector<std::string>{kNoFocus, kNoFocus}));
  EXPECT_EQ(device_->issues(), hooked_);
  EXPECT_EQ(text("email"), "old@example.com");
  EXPECT_EQ(
      device_->events(),
      (std::vector<json>{
          {{"event", "text"}, {"app", "com.example.shop"}, {"characters", 5}},
          {{"event", "issue"}, {"description", kNoFocus}},
          {{"event", "key"},
           {"app", "com.example.shop"},
           {"key", "rightArrow"},
           {"modifiers", 16}},
          {{"event", "issue"}, {"description", kNoFocus}}}));
  // Keys go to the app they are sent to: another app has no focus.
  tapField("email");
  // The shop's email field has focus at this point, yet the text sent to the other app still
  // raises a third issue: focus is looked up in the receiving app only.
  device_->application("com.apple.springboard")->typeText("x");
  EXPECT_EQ(hooked_.size(), 3u);
}

// The right arrow serves as a probe, since it raises an issue without focus but adds no text. It
// fails right after the tap and at 1.4 s, and succeeds once 1.4 + 0.1 reaches the 1.5 s of
// focus_delay, so the end of the delay already counts as focused.
TEST_F(InputTest, FocusDelayHoldsKeysBackUntilItPasses) {
  tapField("slow");
  app_->typeKey(kKeyRightArrow, kCommandFlag);
  EXPECT_EQ(hooked_.size(), 1u);
  EXPECT_FALSE(keyboardIn(*app_->snapshot()));
  device_->advance(1.4);
  app_->typeKey(kKeyRightArrow, kCommandFlag);
  EXPECT_EQ(hooked_.size(), 2u);
  device_->advance(0.1);
  app_->typeKey(kKeyRightArrow, kCommandFlag);
  EXPECT_EQ(hooked_.size(), 2u);
  EXPECT_TRUE(keyboardIn(*app_->snapshot()));
  app_->typeText("ok");
  EXPECT_EQ(text("slow"), "ok");
}

TEST_F(InputTest, ASecondTapOnTheFocusedFieldKeepsItsFocusTime) {
  tapField("slow");
  device_->advance(1.5);
  tapField("slow");  // would be 1.5 s more for a field taking focus afresh
  // If the second tap had restarted the delay, this typing would come 1.5 s too early and leave an
  // issue and an empty field behind.
  app_->typeText("ok");
  EXPECT_EQ(text("slow"), "ok");
  EXPECT_TRUE(hooked_.empty());
  EXPECT_TRUE(keyboardIn(*app_->snapshot()));
}

// The two delays add up: focus comes 0.5 s after the tap, and the keyboard shows 2 s after that,
// at 2.5 s. At 2.4 s typing therefore works although no keyboard is in the snapshot yet, and the
// last 0.1 s brings it in.
TEST_F(InputTest, ShowDelayKeepsKeyboardOutOfSnapshotsUntilItPasses) {
  load(R"({"apps": [{"bundle": "com.example.shop",
    "keyboard": {"show_delay": 2},
    "tree": [{"type": "textField", "identifier": "f", "focus_delay": 0.5,
              "frame": [0, 0, 390, 44]}]}]})");
  tapAt(*app_, 10, 10);
  device_->advance(2.4);
  EXPECT_FALSE(keyboardIn(*app_->snapshot()));
  app_->typeText("a");  // focus is there already
  EXPECT_EQ(text("f"), "a");
  device_->advance(0.1);
  EXPECT_TRUE(keyboardIn(*app_->snapshot()));
}

// The focused field is followed along its own branch of the tree: focus
// (and with it the keyboard) goes as soon as the field or any node above it
// leaves the screen, and stays while only other nodes do.
TEST_F(InputTest, FocusGoesWithTheFieldOrAnyNodeAboveIt) {
  struct Case {
    const char* what;
    // Receives the device and the application as arguments because load() makes new ones for each
    // case, after this table has been built.
    std::function<void(SimDevice&, Application&)> change;
    bool focusStays;
  };
  // The box lasts until 5, so advance(5) ends it while advance(4.9) falls just short. The sheet is
  // dismissed by a tap at (10, 60), inside the "Close" button that spans y 50 to 90. Removing the
  // box takes the field with it, while removing the sibling leaves the field's own branch whole.
  const std::vector<Case> cases = {
      {"the field is removed",
       [](SimDevice& d, Application&) {
         ASSERT_OK(d.perform("com.example.shop", {{"remove", "f"}}));
       },
       false},
      {"its container is removed",
       [](SimDevice& d, Application&) {
         ASSERT_OK(d.perform("com.example.shop", {{"remove", "box"}}));
       },
       false},
      {"its container's time ends",
       [](SimDevice& d, Application&) { d.advance(5); }, false},
      {"the sheet that holds it is dismissed",
       [](SimDevice&, Application& app) { tapAt(app, 10, 60); }, false},
      {"a sibling is removed",
       [](SimDevice& d, Application&) {
         ASSERT_OK(d.perform("com.example.shop", {{"remove", "sibling"}}));
       },
       true},
      {"time passes short of the end",
       [](SimDevice& d, Application&) { d.advance(4.9); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
      {"type": "sheet", "frame": [0, 0, 390, 400], "children": [
        {"type": "other", "identifier": "box", "until": 5,
         "frame": [0, 0, 390, 44], "children": [
          {"type": "textField", "identifier": "f", "frame": [0, 0, 390, 44]},
          {"type": "staticText", "identifier": "sibling", "label": "s",
           "frame": [0, 0, 1, 1]}]},
        {"type": "button", "label": "Close", "frame": [0, 50, 100, 40],
         "on_tap": [{"dismiss": true}]}]}]}]})");
    // load() keeps issues from earlier cases, and the check for an empty list at the end of each
    // round needs to start from none.
    hooked_.clear();
    // A query bound now keeps the nodes it found in memory, so a node that
    // left the screen may still be there to be looked at.
    auto everything = app_->descendantsMatchingType(ElementType::kAny);
    // The sheet, the box, the field, the sibling and the button make five. The count is taken
    // before the tap, so no keyboard elements are among them.
    ASSERT_EQ(everything->count(), 5u);
    tapAt(*app_, 10, 10);
    ASSERT_EQ(device_->focusedIdentifier("com.example.shop"), "f");
    ASSERT_TRUE(keyboardIn(*app_->snapshot()));
    c.change(*device_, *app_);
    EXPECT_EQ(device_->focusedIdentifier("com.example.shop").has_value(),
              c.focusStays);
    EXPECT_EQ(keyboardIn(*app_->snapshot()) != nullptr, c.focusStays);
    // Typing checks focus from a third side, after the device's answer and the snapshot: an issue
    // appears exactly when focus has gone.
    app_->typeText("x");
    EXPECT_EQ(hooked_.empty(), c.focusStays);
  }
}

TEST_F(InputTest, RefusedFocusAndTapsElsewhere) {
  tapField("stubborn");
  EXPECT_FALSE(device_->focusedIdentifier("com.example.shop"));
  tapField("email");
  // A static text in a row: both let the touch pass, it reaches nothing,
  // and focus stays.
  tapAt(*app_, 30, 370);
  // The tap at (30, 370) lies in the row that starts at y 350, within its static text. It is
  // recorded for the app with a null hit, and a touch that reaches nothing does not end editing.
  EXPECT_EQ(device_->focusedIdentifier("com.example.shop"), "email");
  EXPECT_TRUE(device_->events().back()["hit"].is_null());
  EXPECT_EQ(device_->events().back()["app"], "com.example.shop");
}

// A delete removes what a reader sees as one character, however many code points it takes: "e"
// with its combining accent, or the two halves of a flag. Deletes are handled in sequence with the
// text around them in one call, so "abc", two deletes and "Z" give "a" and then "aZ".
TEST_F(InputTest, EditingCountsUserPerceivedCharacters) {
  struct Case {
    const char* what;
    std::string typed;
    std::string expected;
  };
  const std::string del = kKeyDelete;
  const std::vector<Case> cases = {
      {"delete takes a whole combined character", "Cafe\u0301" + del, "Caf"},
      {"delete takes a whole flag", "ok\U0001F1E9\U0001F1EA" + del, "ok"},
      {"deletes inside the text run", "abc" + del + del + "Z", "aZ"},
      {"delete on empty text does nothing", del + del + "x", "x"},
      {"a run of deletes takes the last characters in turn",
       "Cafe\u0301!\U0001F1E9\U0001F1EA" + del + del + del, "Caf"},
      {"more deletes than characters leave the field empty",
       "ab" + del + del + del + del + del + "z", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scene for each case gives an empty field, so the expected text comes from the typed
    // string alone.
    load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
      {"type": "textField", "identifier": "f", "frame": [0, 0, 390, 44]}]}]})");
    tapAt(*app_, 10, 10);
    app_->typeText(c.typed);
    EXPECT_EQ(text("f"), c.expected);
  }
}

// The limit of 4 counts the flag as one character: "a", "b", the flag and "c" fill the field and
// "def" is dropped. Text that is too long is cut, not refused. Deleting "c" frees one place, which
// "x" takes, and "y" is dropped in turn.
TEST_F(InputTest, MaxLengthKeepsTheFirstCharacters) {
  tapField("short");
  app_->typeText("ab\U0001F1E9\U0001F1EAcdef");
  EXPECT_EQ(text("short"), "ab\U0001F1E9\U0001F1EAc");
  app_->typeText(kKeyDelete);
  app_->typeText("xy");
  EXPECT_EQ(text("short"), "ab\U0001F1E9\U0001F1EAx");
}

TEST_F(InputTest, MaxLengthCountsCharactersTheTypedTextJoins) {
  // A typed mark joins the last character already there: it takes no room
  // of its own, and the next two characters fill the field.
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "textField", "identifier": "f", "value": "e", "max_length": 2,
     "frame": [0, 0, 390, 44]}]}]})");
  tapAt(*app_, 10, 10);
  // The limit applies to the joined text, not to the typed part alone. The accent merges with the
  // "e" already there into one character, "x" becomes the second, and "y" no longer fits.
  app_->typeText("\u0301xy");
  EXPECT_EQ(text("f"), "e\u0301x");
}

// A key sent with no modifiers is handled as typed text: it is recorded as a "text" event of one
// character and not as a "key" event, and it goes in after the "!" that replaced the selection.
TEST_F(InputTest, CaretMovesAndTextInsertsAtIt) {
  tapField("email");
  app_->typeKey("a", kCommandFlag);
  app_->typeText("!");  // replaces the selection
  EXPECT_EQ(text("email"), "!");
  app_->typeKey("b", 0);  // a plain key types its character
  EXPECT_EQ(text("email"), "!b");
  EXPECT_JSON(device_->events().back(), (json{{"event", "text"},
                                              {"app", "com.example.shop"},
                                              {"characters", 1}}));
}

// The refused text may appear in the issue handed to the hook, but in no recorded event, the
// issue's own event included. A change to how issues are recorded has to keep the two apart.
TEST_F(InputTest, RejectedTextIsQuotedInTheIssueAndMaskedInTheRecord) {
  load(R"({"apps": [{"bundle": "com.example.shop", "tree": [
    {"type": "secureTextField", "identifier": "pin", "rejects_text": true,
     "frame": [0, 0, 390, 44]}]}]})");
  tapAt(*app_, 10, 10);
  app_->typeText("1234");
  ASSERT_EQ(hooked_.size(), 1u);
  EXPECT_NE(hooked_[0].find("\"1234\""), std::string::npos) << hooked_[0];
  // Compared with nullopt directly: the field started without a value, and the refused text leaves
  // it without one instead of giving it an empty string.
  EXPECT_EQ(device_->fieldText("com.example.shop", "pin"), std::nullopt);
  for (const auto& event : device_->events()) {
    EXPECT_EQ(event.dump().find("1234"), std::string::npos) << event.dump();
  }
}

// Frames inside the web view are page positions, and a snapshot turns them into screen positions
// by adding the view's origin and subtracting the offset: "Top" is at 120 + 100 - 100 = 120. The
// children of the nested web view are also given in the outer page's positions. The page can
// scroll down to an offset of 2000 - 500 = 1500.
constexpr char kPageScene[] = R"({
  "apps": [{"bundle": "com.example.browser", "tree": [
    {"type": "other", "identifier": "TopBrowserBar", "frame": [0, 0, 390, 100]},
    {"type": "webView", "identifier": "page", "frame": [0, 100, 390, 500],
     "content": [390, 2000], "offset": [0, 100], "children": [
      {"type": "link", "label": "Top", "frame": [10, 120, 100, 30]},
      {"type": "webView", "identifier": "inner", "frame": [0, 1000, 390, 300],
       "children": [{"type": "staticText", "label": "Deep",
                     "frame": [10, 1100, 100, 30]}]}]},
    {"type": "toolbar", "frame": [0, 600, 390, 244]}]}]
})";

// SetUp replaces the base version without calling it, so the form scene is not loaded here.
// origin_ is the app's top left corner, which makes offsets from it equal to screen points.
class DragTest : public InputTest {
 protected:
  void SetUp() override {
    load(kPageScene);
    browser_ = device_->application("com.example.browser");
    origin_ = browser_->coordinateWithNormalizedOffset({0, 0});
  }
  // The link's position stands in for the scroll offset: y is 120 + 100 - offset, so it falls as
  // the page scrolls down, and goes negative once the link is above the screen.
  double linkY() { return byLabel(*browser_->snapshot(), "Top")->frame.y; }
  void drag(Point from, Point to) {
    // Kept in a local variable because the drag takes its end by reference and the coordinate must
    // live until the call returns.
    auto end = origin_->coordinateWithOffset({to.x, to.y});
    origin_->coordinateWithOffset({from.x, from.y})
        ->pressForDurationThenDragToCoordinate(0.05, *end, 400, 0.2);
  }
  std::shared_ptr<Application> browser_;
  std::shared_ptr<Coordinate> origin_;
};

TEST_F(DragTest, SnapshotsApplyTheScrollOffset) {
  auto s = browser_->snapshot();
  // Page y 120, web view at 100, scrolled by 100.
  EXPECT_EQ(byLabel(*s, "Top")->frame, (Rect{10, 120, 100, 30}));
  // A nested web view scrolls with the outer page.
  EXPECT_EQ(byIdentifier(*s, "inner")->frame, (Rect{0, 1000, 390, 300}));
  EXPECT_EQ(byLabel(*s, "Deep")->frame, (Rect{10, 1100, 100, 30}));
}

// The first drag covers 200 points at 400 per second, hence the 0.5 s between press and hold, and
// takes the offset from 100 to 300. Ten more would pass 1500 but stop there. The 300 points back
// then give exactly 1200, so travel beyond the end is not stored up.
TEST_F(DragTest, DragScrollsThePageAndStopsAtItsEnd) {
  const WallTime start = device_->now();
  drag({195, 400}, {195, 200});  // finger up: content moves up
  EXPECT_NEAR(secondsBetween(start, device_->now()), 0.05 + 0.5 + 0.2, 1e-6);
  EXPECT_EQ(linkY(), 120 - 200);
  for (int i = 0; i < 10; ++i) drag({195, 400}, {195, 200});
  // Offset stops at content height minus view height (1500).
  EXPECT_EQ(linkY(), 120 + 100 - 1500);
  drag({195, 200}, {195, 500});
  EXPECT_EQ(linkY(), 120 + 100 - 1200);
  for (int i = 0; i < 10; ++i) drag({195, 200}, {195, 500});
  EXPECT_EQ(linkY(), 120 + 100);  // back at the top
  // The content is 390 wide, the same as the view, so the horizontal offset can only be 0.
  drag({100, 400}, {300, 400});   // no room sideways
  EXPECT_EQ(byLabel(*browser_->snapshot(), "Top")->frame.x, 10);
  const json last = device_->events().back();
  EXPECT_EQ(last["event"], "drag");
  EXPECT_JSON(last["from"], json({100.0, 400.0}));
  EXPECT_JSON(last["to"], json({300.0, 400.0}));
  EXPECT_JSON(last["press"], 0.05);
  EXPECT_JSON(last["velocity"], 400.0);
  EXPECT_JSON(last["hold"], 0.2);
}

TEST_F(DragTest, DragsOutsideThePageOrOnABarMoveNothing) {
  drag({195, 50}, {195, 20});    // on the top bar
  drag({195, 700}, {195, 650});  // on the bottom toolbar
  EXPECT_EQ(linkY(), 120);
  // The whole 10 points count: no starting distance is held back before the page begins to move.
  drag({195, 110}, {195, 100});  // a short drag on the page
  EXPECT_EQ(linkY(), 110);
}

// Only the part of the path that lies on the screen moves the page and takes time. In the slanted
// case the finger goes from (100, 400) towards (-200, 100) and meets the left edge a third of the
// way along, at (0, 300): that is 141.4 points of travel, 100 of them vertical. Downwards the
// finger travels 444 points, but the page stops after 100, when its offset reaches 0.
TEST_F(DragTest, AFingerStopsAtTheScreensEdge) {
  struct Case {
    const char* name;
    Point from, to;
    double seconds;  // press + distance on the glass / 400 + hold
    double linkY;
  };
  const std::vector<Case> cases = {
      {"up, far past the top: 400 points on the glass",
       {195, 400},
       {195, -1e9},
       0.05 + 1.0 + 0.2,
       120 - 400},
      {"just to the top edge",
       {195, 400},
       {195, 0},
       0.05 + 1.0 + 0.2,
       120 - 400},
      {"down past the bottom: 444 points on the glass",
       {195, 400},
       {195, 1e12},
       0.05 + 444 / 400.0 + 0.2,
       120 + 100},
      {"slanted past the left edge: the path is cut, not the axis",
       {100, 400},
       {-200, 100},
       0.05 + std::hypot(100, 100) / 400 + 0.2,
       120 - 100},
      {"started off the screen: no movement",
       {195, 900},
       {195, 100},
       0.05 + 0.2,
       120},
      {"right, far past the right edge: 290 points on the glass, to the "
       "screen's width",
       {100, 400},
       {5000, 400},
       0.05 + 290 / 400.0 + 0.2,
       120},
      {"started off the screen past the right edge, aimed back onto it",
       {500, 400},
       {100, 400},
       0.05 + 0.2,
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A drag leaves the page scrolled, so each case starts from a new device, and the browser and
    // origin must be taken from that one.
    load(kPageScene);
    browser_ = device_->application("com.example.browser");
    origin_ = browser_->coordinateWithNormalizedOffset({0, 0});
    const WallTime start = device_->now();
    drag(c.from, c.to);
    EXPECT_NEAR(secondsBetween(start, device_->now()), c.seconds, 1e-6);
    EXPECT_EQ(linkY(), c.linkY);
    // The record keeps the end point asked for.
    EXPECT_EQ(device_->events().back()["to"], json({c.to.x, c.to.y}));
  }
  // Sideways the page moves by what the finger travels to the right edge.
  load(R"({"apps": [{"bundle": "com.example.browser", "tree": [
    {"type": "webView", "frame": [0, 100, 390, 500], "content": [3000, 500],
     "offset": [1000, 0], "children": [
      {"type": "link", "label": "Top", "frame": [1010, 20, 100, 30]}]}]}]})");
  browser_ = device_->application("com.example.browser");
  origin_ = browser_->coordinateWithNormalizedOffset({0, 0});
  drag({100, 400}, {5000, 400});
  // The link starts at 1010 - 1000 = 10. The finger travels 390 - 100 = 290 points, so the offset
  // drops to 710 and the link lands at 300. Without the cut at the edge the page would run back to
  // offset 0 and the link would be at 1010.
  EXPECT_EQ(byLabel(*browser_->snapshot(), "Top")->frame.x, 10 + 290);
}

TEST_F(DragTest, CoordinatesOfElementsAndOffsets) {
  auto link =
      browser_->descendantsMatchingType(ElementType::kLink)->firstMatch();
  // The normalized offset is a share of the element's size from its top left corner: 10 + 0.5 *
  // 100 = 60 and 120 + 0.5 * 30 = 135.
  EXPECT_EQ(link->coordinateWithNormalizedOffset({0.5, 0.5})->screenPoint(),
            (Point{60, 135}));
  EXPECT_EQ(origin_->coordinateWithOffset({3, 4})
                ->coordinateWithOffset({1, 1})
                ->screenPoint(),
            (Point{4, 5}));
  // A coordinate of an element that is gone records an issue on use.
  ASSERT_OK(device_->perform("com.example.browser", {{"remove", "page"}}));
  link->coordinateWithNormalizedOffset({0.5, 0.5})->tap();
  EXPECT_EQ(hooked_.size(), 1u);
  // rfind with position 0 only matches at the very start, so this checks the prefix and leaves the
  // query's description open.
  EXPECT_EQ(hooked_[0].rfind("No matches found for ", 0), 0u);
}

// A coordinate the device did not make, standing for a point that would
// scroll the page.
class ForeignCoordinate final : public Coordinate {
 public:
  std::shared_ptr<Coordinate> coordinateWithOffset(Vector) override {
    return nullptr;
  }
  // Dragging here from (195, 400) would move the page by 200 points, so an unchanged link position
  // shows that the end was refused and not merely without effect.
  Point screenPoint() override { return {195, 200}; }
  void tap() override {}
  void pressForDurationThenDragToCoordinate(double, Coordinate&, double,
                                            double) override {}
  const std::string& bundleIdentifier() const override { return bundle_; }

 private:
  // Stored as a member because bundleIdentifier() returns a reference, which must outlast the
  // call.
  const std::string bundle_ = "com.example.elsewhere";
};

TEST_F(DragTest, EndOfAnotherMakingIsAnIssueAndNoDrag) {
  ForeignCoordinate end;
  // Empties the record so that the single event checked below can only come from the drag. That
  // event is the issue, which means a refused drag leaves no "drag" entry.
  device_->clearRecord();
  origin_->coordinateWithOffset({195, 400})
      ->pressForDurationThenDragToCoordinate(0.05, end, 400, 0.2);
  EXPECT_EQ(linkY(), 120);
  EXPECT_EQ(hooked_, std::vector<std::string>{
                         "The drag's end coordinate was not made by this "
                         "device."});
  ASSERT_EQ(device_->events().size(), 1u);
  EXPECT_EQ(device_->events()[0]["event"], "issue");
}

// The end coordinate is made while the link is still there and looks its element up again when the
// drag uses it. The start is still valid, yet the missing end alone stops the drag, with one issue
// and no movement recorded.
TEST_F(DragTest, EndOfAVanishedElementIsAnIssueAndNoDrag) {
  auto link =
      browser_->descendantsMatchingType(ElementType::kLink)->firstMatch();
  auto end = link->coordinateWithNormalizedOffset({0.5, 0.5});
  ASSERT_OK(device_->perform("com.example.browser", {{"remove", "page"}}));
  // Cleared after the removal, so that nothing recorded up to then is counted with what the drag
  // leaves.
  device_->clearRecord();
  origin_->coordinateWithOffset({195, 400})
      ->pressForDurationThenDragToCoordinate(0.05, *end, 400, 0.2);
  ASSERT_EQ(hooked_.size(), 1u);
  EXPECT_EQ(hooked_[0].rfind("No matches found for ", 0), 0u);
  ASSERT_EQ(device_->events().size(), 1u);
  EXPECT_EQ(device_->events()[0]["event"], "issue");
}

}  // namespace
}  // namespace pelmot::platform::sim
