#include "screen/elements.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/words.h"
#include "screen/arguments.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

using nlohmann::json;
using platform::Rect;
using testing::TestContext;

const Rect kScreen{0, 0, 390, 844};

// The records as a reply would list them.
json recordsOf(const Elements& found) {
  json records = json::array();
  for (const ElementRecord& record : found.elements) {
    records.push_back(toReply(record));
  }
  return records;
}

class AppElements : public ::testing::Test {
 protected:
  // Loads a scene of apps given as JSON.
  void load(const json& appList) {
    // A new context replaces the old one, so no marks carry over from an earlier load. ASSERT_TRUE
    // returns from this helper only, not from the test that called it.
    context_ = testing::contextFor(json{{"apps", appList}}.dump());
    ASSERT_TRUE(context_);
  }

  // Loads one app "A" whose root holds `tree`.
  void loadTree(const json& tree) {
    load(json::array({{{"bundle", "A"}, {"tree", tree}}}));
  }

  std::optional<Elements> collect(const std::string& bundles,
                                  const Rect& window = kScreen) {
    return appElements(
        *context_, apps(context_->platform(), command::splitAtCommas(bundles)),
        window);
  }

  // The records of app "A", which must be readable.
  json recordsOfA(const Rect& window = kScreen) {
    // When nothing was read this fails the test but still returns JSON null, over which a
    // range-for runs zero times, so callers need no check of their own.
    std::optional<Elements> found = collect("A", window);
    EXPECT_TRUE(found);
    if (!found) return nullptr;
    // Both lists run parallel to the records: entry i belongs to element i.
    EXPECT_EQ(found->owners.size(), found->elements.size());
    EXPECT_EQ(found->held.size(), found->elements.size());
    return recordsOf(*found);
  }

  std::unique_ptr<TestContext> context_;
};

TEST_F(AppElements, AnEmptyListReadsNothing) {
  loadTree(json::array());
  EXPECT_FALSE(collect(""));
  EXPECT_FALSE(collect(",,"));
  EXPECT_TRUE(context_->marks().empty());
}

TEST_F(AppElements, AnAppThatShowsNothingGivesAnEmptyList) {
  loadTree(json::array());
  std::optional<Elements> found = collect("A");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->elements.empty());
  EXPECT_EQ(found->web, 0);
  EXPECT_EQ(found->page, std::nullopt);
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{"elements app0 snapshot",
                                      "elements app0 read"}));
}

TEST_F(AppElements, ListsTheFourKindsByElementType) {
  loadTree(R"([
    {"type": "button", "label": "b", "frame": [0, 0, 10, 10]},
    {"type": "radioButton", "label": "r", "frame": [0, 10, 10, 10]},
    {"type": "checkBox", "label": "c", "frame": [0, 20, 10, 10]},
    {"type": "switch", "label": "s", "frame": [0, 30, 10, 10]},
    {"type": "menuItem", "label": "m", "frame": [0, 40, 10, 10]},
    {"type": "searchField", "label": "sf", "frame": [0, 50, 10, 10]},
    {"type": "textField", "label": "tf", "frame": [0, 60, 10, 10]},
    {"type": "secureTextField", "label": "st", "frame": [0, 70, 10, 10]},
    {"type": "staticText", "label": "t", "frame": [0, 80, 10, 10]},
    {"type": "link", "label": "l", "frame": [0, 90, 10, 10]},
    {"type": "textView", "label": "tv", "frame": [0, 100, 10, 10]},
    {"type": "image", "label": "i", "frame": [0, 110, 10, 10]},
    {"type": "other", "label": "o", "frame": [0, 120, 10, 10]},
    {"type": "toggle", "label": "g", "frame": [0, 130, 10, 10]}
  ])"_json);
  // Each entry joins label and kind, so the result shows the mapping and the gaps together: four
  // other types fold into "button", and the text view, image, other and toggle nodes are not
  // listed.
  json kinds = json::array();
  for (const json& record : recordsOfA()) {
    kinds.push_back(record["label"].get<std::string>() + ":" +
                    record["type"].get<std::string>());
  }
  EXPECT_EQ(kinds,
            json({"b:button", "r:button", "c:button", "s:button", "m:button",
                  "sf:field", "tf:field", "st:field", "t:text", "l:link"}));
}

TEST_F(AppElements, RecordsCarryTrimmedLabelsAndUntrimmedIdentifiers) {
  loadTree(R"([
    {"type": "button", "label": " \n Sign in\t", "identifier": " signIn ",
     "frame": [20.25, 260, 350.5, 50]},
    {"type": "link", "label": "Help", "frame": [20, 320, 100, 20]}
  ])"_json);
  EXPECT_EQ(recordsOfA(), R"([
    {"type": "button", "label": "Sign in", "identifier": " signIn ",
     "frame": [20.25, 260, 350.5, 50], "in_web": false},
    {"type": "link", "label": "Help", "frame": [20, 320, 100, 20],
     "in_web": false}])"_json);
}

TEST_F(AppElements, ButtonsHideWhatTheyHoldUnlessTheyAreNotVisible) {
  // The window ends at 600, so a button on the screen can have its centre
  // outside it. What lies outside a sized button or image is cut away by
  // its frame (off-window, thin, in cell); what lies inside is listed when
  // the button is not.
  loadTree(R"([
    {"type": "button", "label": "  ", "frame": [0, 100, 390, 50], "children": [
      {"type": "staticText", "label": "inside unlabelled",
       "frame": [10, 110, 100, 20]}]},
    {"type": "button", "label": "Off", "frame": [0, 900, 390, 50], "children": [
      {"type": "button", "label": "inside off-window",
       "frame": [10, 200, 100, 20]}]},
    {"type": "button", "label": "Low", "frame": [0, 580, 390, 60], "children": [
      {"type": "button", "label": "inside low", "frame": [10, 585, 100, 10]}]},
    {"type": "button", "label": "Thin", "frame": [0, 300, 390, 0.5],
     "children": [
      {"type": "staticText", "label": "inside thin",
       "frame": [10, 310, 100, 20]}]},
    {"type": "button", "label": "Flat", "frame": [0, 320, 390, 0],
     "children": [
      {"type": "staticText", "label": "under flat",
       "frame": [10, 330, 100, 20]}]},
    {"type": "link", "label": "Listed", "frame": [0, 400, 390, 50],
     "children": [
      {"type": "staticText", "label": "inside listed",
       "frame": [10, 410, 100, 20]}]},
    {"type": "cell", "frame": [0, 500, 390, 60], "children": [
      {"type": "image", "label": "Photo", "frame": [0, 500, 60, 60],
       "children": [
        {"type": "staticText", "label": "in image", "frame": [5, 510, 50, 20]},
        {"type": "staticText", "label": "in cell", "frame": [70, 510, 100, 20]}
      ]}]}
  ])"_json);
  json labels = json::array();
  for (const json& record : recordsOfA({0, 0, 390, 600})) {
    labels.push_back(record["label"]);
  }
  EXPECT_EQ(labels, json({"inside low", "under flat", "Listed", "in image"}));
}

TEST_F(AppElements, FieldsAndTextsTakeSubstituteLabels) {
  loadTree(R"([
    {"type": "textField", "placeholder": "Email", "value": "Email",
     "identifier": "email", "frame": [20, 100, 350, 44]},
    {"type": "textField", "placeholder": " Phone\n", "value": "Phone",
     "frame": [20, 125, 350, 44]},
    {"type": "textField", "placeholder": "Name", "value": "Ann Lee",
     "frame": [20, 150, 350, 44]},
    {"type": "textField", "placeholder": "Cafe\u0301", "value": "Caf\u00e9",
     "frame": [20, 200, 350, 44]},
    {"type": "secureTextField", "placeholder": "Password", "value": "12345",
     "frame": [20, 250, 350, 44]},
    {"type": "searchField", "label": "Search", "value": " a\u0301b ",
     "frame": [20, 300, 350, 44]},
    {"type": "textField", "frame": [20, 350, 350, 44], "value": "x",
     "children": [
      {"type": "staticText", "label": "inside unnamed field",
       "frame": [20, 350, 100, 44]}]},
    {"type": "staticText", "value": "  By value ", "frame": [20, 400, 350, 20]},
    {"type": "staticText", "value": 3, "frame": [20, 430, 350, 20]},
    {"type": "link", "value": "no substitute", "frame": [20, 460, 350, 20]},
    {"type": "button", "placeholder": "no substitute",
     "frame": [20, 490, 350, 20]}
  ])"_json);
  // The held list counts characters even where the value itself is withheld: the password gives 5,
  // while a value equal to its placeholder gives 0.
  std::optional<Elements> found = collect("A");
  ASSERT_TRUE(found);
  // A field without a label takes its trimmed placeholder, and its value is dropped when it equals
  // the placeholder as given: "Email" goes, while " Phone\n" differs from "Phone" and that value
  // stays. The comparison treats an e with a combining accent as equal to the single accented
  // letter. A password's value is left out of the record. A field with no name is not listed and
  // lets its child through. A number as value gives a text no label, and links and buttons take no
  // substitute.
  EXPECT_EQ(recordsOf(*found), R"([
    {"type": "field", "label": "Email", "identifier": "email",
     "frame": [20, 100, 350, 44], "in_web": false},
    {"type": "field", "label": "Phone", "value": "Phone",
     "frame": [20, 125, 350, 44], "in_web": false},
    {"type": "field", "label": "Name", "value": "Ann Lee",
     "frame": [20, 150, 350, 44], "in_web": false},
    {"type": "field", "label": "Cafe\u0301", "frame": [20, 200, 350, 44],
     "in_web": false},
    {"type": "field", "label": "Password", "frame": [20, 250, 350, 44],
     "in_web": false},
    {"type": "field", "label": "Search", "value": " a\u0301b ",
     "frame": [20, 300, 350, 44], "in_web": false},
    {"type": "text", "label": "inside unnamed field",
     "frame": [20, 350, 100, 44], "in_web": false},
    {"type": "text", "label": "By value", "frame": [20, 400, 350, 20],
     "in_web": false}])"_json);
  // Characters as a user counts them: "a\u0301" is one.
  EXPECT_EQ(found->held, (std::vector<std::size_t>{0, 5, 7, 0, 5, 4, 0, 0}));
  // Parentheses make eight zeros, one per record; braces would make the two elements 8 and 0.
  EXPECT_EQ(found->owners, (std::vector<std::size_t>(8, 0)));
}

TEST_F(AppElements, OnlyElementsWhoseCentreIsInTheWindowAreListed) {
  // The window is [100, 100, 200, 200]: its minimum edges are inside, its
  // maximum edges outside. What sticks out of the screen is cut to it first:
  // the one mostly inside reaches to 490, off the screen, and is listed by
  // its part on the screen; the half inside lies on the screen.
  loadTree(R"([
    {"type": "button", "label": "centre on min edges", "frame": [90, 90, 20, 20]},
    {"type": "button", "label": "centre on max x", "frame": [290, 150, 20, 20]},
    {"type": "button", "label": "centre on max y", "frame": [150, 290, 20, 20]},
    {"type": "button", "label": "mostly outside", "frame": [0, 0, 201, 201]},
    {"type": "button", "label": "mostly inside", "frame": [100, 100, 400, 10]},
    {"type": "button", "label": "half inside", "frame": [100, 100, 10, 400]}
  ])"_json);
  json listed = json::object();
  for (const json& record : recordsOfA({100, 100, 200, 200})) {
    listed[record["label"].get<std::string>()] = record["frame"];
  }
  EXPECT_EQ(listed, R"({"centre on min edges": [90, 90, 20, 20],
                        "mostly outside": [0, 0, 201, 201],
                        "mostly inside": [100, 100, 290, 10]})"_json);
}

// One screen whose elements stick out of what holds them: what is listed,
// label to frame.
struct CutCase {
  const char* name;
  std::string tree;  // app A's tree
  Rect window;
  const char* listed;
};

// The keyboard of the device with its accessory bar, whose line is 509.
constexpr char kKeyboardNodes[] = R"(
  {"type": "toolbar", "frame": [0, 509, 390, 44], "children": [
    {"type": "button", "label": "Previous", "frame": [8, 509, 40, 44]},
    {"type": "button", "label": "Next", "frame": [52, 509, 40, 44]},
    {"type": "button", "label": "Done", "frame": [322, 509, 60, 44]}]},
  {"type": "keyboard", "frame": [0, 553, 390, 291]})";

TEST_F(AppElements, FramesAreCutByEveryAncestorWithASize) {
  // A finger reaches a view only inside its parent's bounds: an element is
  // listed with the part of its frame inside every ancestor that has both a
  // width and a height, the application's own (the screen) included, and
  // not at all when nothing is left. The other rules then hold for that
  // part.
  const std::vector<CutCase> cases = {
      {"a row wholly outside its table", R"([
        {"type": "table", "frame": [0, 100, 390, 200], "children": [
          {"type": "button", "label": "Row", "frame": [0, 700, 390, 60]}]}])",
       kScreen, "{}"},
      {"a row half outside its table", R"([
        {"type": "table", "frame": [0, 100, 390, 200], "children": [
          {"type": "button", "label": "Row", "frame": [0, 270, 390, 60]}]}])",
       kScreen, R"({"Row": [0, 270, 390, 30]})"},
      {"a group of no height limits nothing", R"([
        {"type": "other", "frame": [0, 100, 390, 0], "children": [
          {"type": "button", "label": "Row", "frame": [0, 700, 390, 60]}]}])",
       kScreen, R"({"Row": [0, 700, 390, 60]})"},
      {"a group of no width limits nothing", R"([
        {"type": "other", "frame": [0, 100, 0, 200], "children": [
          {"type": "button", "label": "Row", "frame": [0, 700, 390, 60]}]}])",
       kScreen, R"({"Row": [0, 700, 390, 60]})"},
      {"a group half a point high leaves too little", R"([
        {"type": "other", "frame": [0, 100, 390, 0.5], "children": [
          {"type": "button", "label": "Row", "frame": [0, 100, 390, 60]}]}])",
       kScreen, "{}"},
      {"ancestors cut together", R"([
        {"type": "other", "frame": [0, 100, 390, 200], "children": [
          {"type": "other", "frame": [100, 0, 100, 844], "children": [
            {"type": "button", "label": "Row", "frame": [0, 0, 390, 844]}]}]}])",
       kScreen, R"({"Row": [100, 100, 100, 200]})"},
      {"the screen cuts what sticks out of it", R"([
        {"type": "button", "label": "Row", "frame": [-100, 10, 300, 40]}])",
       kScreen, R"({"Row": [0, 10, 200, 40]})"},
      {"the window holds the centre of the part, not of the frame", R"([
        {"type": "table", "frame": [0, 250, 390, 300], "children": [
          {"type": "button", "label": "Row", "frame": [0, 100, 390, 300]},
          {"type": "button", "label": "Low", "frame": [0, 260, 390, 20]}]}])",
       Rect{0, 0, 390, 300}, R"({"Low": [0, 260, 390, 20]})"},
      {"a page is cut by its web view and by the bars", R"([
        {"type": "webView", "frame": [0, 100, 390, 400], "children": [
          {"type": "staticText", "label": "Out", "frame": [16, 450, 100, 40]},
          {"type": "staticText", "label": "Half", "frame": [16, 380, 100, 40]},
          {"type": "staticText", "label": "Top", "frame": [16, -20, 100, 40]}]},
        {"type": "toolbar", "frame": [0, 90, 390, 20]}])",
       kScreen, R"({"Half": [16, 480, 100, 20], "Top": [16, 110, 100, 10]})"},
      {"a tap on the part would reach the keyboard's bar", R"([
        {"type": "table", "frame": [0, 480, 390, 364], "children": [
          {"type": "button", "label": "Under", "frame": [0, 400, 390, 200]}]},
        {"type": "table", "frame": [0, 0, 390, 505], "children": [
          {"type": "button", "label": "Above", "frame": [0, 400, 390, 200]}]},
        )" + std::string(kKeyboardNodes) + "]",
       kScreen, R"({"Above": [0, 400, 390, 105]})"},
      {"a shown button's part still hides what it holds", R"([
        {"type": "table", "frame": [0, 100, 390, 200], "children": [
          {"type": "button", "label": "Row", "frame": [0, 270, 390, 60],
           "children": [
            {"type": "staticText", "label": "In row",
             "frame": [10, 280, 100, 10]}]}]}])",
       kScreen, R"({"Row": [0, 270, 390, 30]})"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    loadTree(json::parse(c.tree));
    json listed = json::object();
    for (const json& record : recordsOfA(c.window)) {
      listed[record["label"].get<std::string>()] = record["frame"];
    }
    EXPECT_EQ(listed, json::parse(c.listed));
  }
}

// A keyboard with its accessory row (top edge 509) over a native list and
// a page that reaches down under the keyboard.
constexpr char kKeyboardTree[] = R"([
  {"type": "button", "label": "above line", "frame": [0, 400, 390, 217]},
  {"type": "button", "label": "centre on line", "frame": [0, 400, 390, 218]},
  {"type": "webView", "frame": [0, 0, 390, 844], "children": [
    {"type": "link", "label": "page under keyboard",
     "frame": [0, 700, 390, 40]}]},
  {"type": "toolbar", "frame": [0, 509, 390, 44], "children": [
    {"type": "button", "label": "Previous", "frame": [8, 509, 40, 44]},
    {"type": "button", "label": "Next", "frame": [52, 509, 40, 44]},
    {"type": "button", "label": "Done", "frame": [322, 509, 60, 44]}]},
  {"type": "keyboard", "frame": [0, 553, 390, 291], "children": [
    {"type": "button", "label": "Return", "frame": [0, 600, 390, 40]}]}
])";

TEST_F(AppElements, TheKeyboardHidesNativeElementsFromItsBarDown) {
  loadTree(json::parse(kKeyboardTree));
  json labels = json::array();
  // The line is 509, the top of the accessory row, rather than 553, the top of the keyboard. A
  // height of 217 from y 400 puts the centre at 508.5, above the line; 218 puts it at 509, on the
  // line, and the element is hidden. The row's own buttons and the key go the same way.
  for (const json& record : recordsOfA()) labels.push_back(record["label"]);
  // The accessory toolbar overlaps the page at the keyboard's line, so it
  // does not cut the page: the link under the keyboard stays listed.
  EXPECT_EQ(labels, json({"above line", "page under keyboard"}));
}

TEST_F(AppElements, TheKeyboardOfTheDeviceHidesWhatLiesUnderIt) {
  loadTree(R"([
    {"type": "textField", "placeholder": "Email", "identifier": "email",
     "frame": [20, 140, 350, 44]},
    {"type": "button", "label": "Low", "frame": [20, 600, 350, 44]}
  ])"_json);
  // The point (100, 160) lies in the field [20, 140, 350, 44], and the tap brings up the simulated
  // device's keyboard, which the scene itself does not contain. The button's centre at y 622 is
  // then below the keyboard's line, while the field's at 162 stays above it.
  auto app = context_->platform().application("A");
  app->coordinateWithNormalizedOffset({0, 0})
      ->coordinateWithOffset({100, 160})
      ->tap();
  json labels = json::array();
  for (const json& record : recordsOfA()) labels.push_back(record["label"]);
  EXPECT_EQ(labels, json({"Email"}));
}

// A browser: a page under a top bar 52 high and above a toolbar, its
// children in page coordinates (the page starts at y 47).
constexpr char kBrowserTree[] = R"([
  {"type": "webView", "label": " Summer Sale ", "frame": [0, 47, 390, 797],
   "children": [
    {"type": "staticText", "label": "Reaching under the bar",
     "frame": [16, 40, 358, 40]},
    {"type": "link", "label": "Wholly under the bar", "frame": [16, 0, 160, 51]},
    {"type": "link", "label": "Sliver below the bar",
     "frame": [16, 0, 160, 52.5]},
    {"type": "button", "label": "Under the toolbar",
     "frame": [16, 720, 358, 40]},
    {"type": "link", "label": "Cut by the toolbar", "frame": [16, 700, 160, 40]},
    {"type": "textField", "placeholder": "Coupon", "value": "SUN",
     "frame": [16, 300, 358, 40]}]},
  {"type": "other", "identifier": "TopBrowserBar", "frame": [0, 47, 390, 52],
   "children": [
    {"type": "button", "label": "Reload", "frame": [330, 55, 52, 36]}]},
  {"type": "toolbar", "frame": [0, 761, 390, 83], "children": [
    {"type": "button", "label": "Back", "frame": [16, 769, 44, 44]}]}
])";

TEST_F(AppElements, PagesAreCutBetweenTheBars) {
  loadTree(json::parse(kBrowserTree));
  std::optional<Elements> found = collect("A");
  ASSERT_TRUE(found);
  // Page children move down by 47, the page's top, and are then cut to between 99 (47 + 52) and
  // 761. The first text runs from 87 to 127 and keeps 99 to 127, 28 high; the last link keeps 747
  // to 761, 14 high. The link of height 51 ends at 98 and has nothing left, the one of 52.5 keeps
  // only 0.5 and is dropped, and the button starting at 767 lies wholly under the toolbar. The
  // bars' own buttons are native and keep their frames.
  EXPECT_EQ(recordsOf(*found), R"([
    {"type": "text", "label": "Reaching under the bar",
     "frame": [16, 99, 358, 28], "in_web": true},
    {"type": "link", "label": "Cut by the toolbar",
     "frame": [16, 747, 160, 14], "in_web": true},
    {"type": "field", "label": "Coupon", "value": "SUN",
     "frame": [16, 347, 358, 40], "in_web": true},
    {"type": "button", "label": "Reload", "frame": [330, 55, 52, 36],
     "in_web": false},
    {"type": "button", "label": "Back", "frame": [16, 769, 44, 44],
     "in_web": false}])"_json);
  EXPECT_EQ(found->web, 3);
  EXPECT_EQ(found->page, "Summer Sale");
  EXPECT_EQ(found->held, (std::vector<std::size_t>{0, 0, 3, 0, 0}));
}

TEST_F(AppElements, ACutElementIsListedByTheCentreOfWhatIsShown) {
  // The window starts at 100. Each text's own centre lies above it; the
  // toolbar cuts the first down to a part whose centre lies inside, and
  // the second to a part still above it.
  loadTree(json::parse(R"([
    {"type": "webView", "frame": [0, 0, 390, 844], "children": [
      {"type": "staticText", "label": "Shown below the bar",
       "frame": [16, 0, 358, 180]},
      {"type": "staticText", "label": "Still above the window",
       "frame": [16, 0, 358, 105]}]},
    {"type": "toolbar", "frame": [0, 0, 390, 90]}])"));
  // The toolbar ends at 90. The first text, 0 to 180, is cut to 90 to 180 with its centre at 135,
  // inside the window; the second keeps 90 to 105, centre 97.5, and stays out. Testing the centre
  // before the cut would lose the first one, whose full centre is 90.
  EXPECT_EQ(recordsOfA(Rect{0, 100, 390, 744}), R"([
    {"type": "text", "label": "Shown below the bar",
     "frame": [16, 90, 358, 90], "in_web": true}])"_json);
}

TEST_F(AppElements, PageTitleFallsBackToTheFirstListedTextOfAPage) {
  loadTree(R"([
    {"type": "webView", "label": "Outside the window",
     "frame": [0, 900, 390, 100]},
    {"type": "webView", "label": "Too thin", "frame": [0, 100, 390, 0.5]},
    {"type": "webView", "label": "  ", "frame": [0, 100, 390, 600],
     "children": [
      {"type": "staticText", "label": "Below the window",
       "frame": [0, 800, 390, 20]},
      {"type": "button", "children": [
        {"type": "staticText", "label": "In a button", "frame": [0, 0, 390, 20]}
      ], "frame": [0, 0, 390, 20]},
      {"type": "link", "label": "A link", "frame": [0, 20, 390, 20]},
      {"type": "staticText", "value": "First text", "frame": [0, 40, 390, 20]},
      {"type": "staticText", "label": "Second text", "frame": [0, 60, 390, 20]}
    ]},
    {"type": "staticText", "label": "Native text", "frame": [0, 0, 390, 20]}
  ])"_json);
  // No page here has a usable label: one has its centre at y 950, one is 0.5 high, one is blank.
  // The title therefore comes from the texts listed for a page. The first lands at y 900 and is
  // outside, the next is hidden by its button even though that button has no label, and the link
  // is no text. The native text does not count either.
  std::optional<Elements> found = collect("A", {0, 0, 390, 844});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->page, "First text");
}

TEST_F(AppElements, ThePageTitleIsTheFirstUsableWebViewLabel) {
  loadTree(R"([
    {"type": "webView", "label": "Outside", "frame": [0, 900, 390, 100]},
    {"type": "webView", "frame": [0, 0, 390, 100], "children": [
      {"type": "staticText", "label": "Text", "frame": [0, 0, 390, 20]}]},
    {"type": "webView", "label": "Second", "frame": [0, 100, 390, 100]},
    {"type": "webView", "label": "Third", "frame": [0, 200, 390, 100]}
  ])"_json);
  // A label on a later page beats the text of an earlier one: the unlabelled page holds "Text",
  // yet the title is "Second".
  std::optional<Elements> found = collect("A");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->page, "Second");
}

TEST_F(AppElements, WithoutPagesThereIsNoTitleAndNothingInWeb) {
  loadTree(
      R"([{"type": "staticText", "label": "T", "frame": [0, 0, 9, 9]}])"_json);
  std::optional<Elements> found = collect("A");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->page, std::nullopt);
  EXPECT_EQ(found->web, 0);
}

// Three apps: A in front, B in the background, C in front over A.
const json kThreeApps = R"([
  {"bundle": "A", "state": 4, "tree": [
    {"type": "button", "label": "A1", "frame": [0, 0, 100, 40]},
    {"type": "button", "label": "A2", "frame": [0, 40, 100, 40]}]},
  {"bundle": "B", "state": 3, "tree": [
    {"type": "button", "label": "B1", "frame": [0, 0, 100, 40]}]},
  {"bundle": "C", "state": 4, "tree": [
    {"type": "button", "label": "C1", "frame": [0, 80, 100, 40]}]}
])"_json;

TEST_F(AppElements, LaterAppsAreReadOnlyInFrontAndAfterTheFirst) {
  load(kThreeApps);
  // Owners are positions in the word, not among the apps read: B keeps place 1 though it is
  // skipped, so A's two buttons belong to 2.
  std::optional<Elements> found = collect("C,B,A");
  ASSERT_TRUE(found);
  json labels = json::array();
  for (const json& record : recordsOf(*found))
    labels.push_back(record["label"]);
  EXPECT_EQ(labels, json({"C1", "A1", "A2"}));
  EXPECT_EQ(found->owners, (std::vector<std::size_t>{0, 2, 2}));
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{
                "elements app0 snapshot", "elements app0 read",
                "elements app1 skipped 3", "elements app2 snapshot",
                "elements app2 read"}));
}

TEST_F(AppElements, TheFirstAppIsReadWhateverItsState) {
  load(kThreeApps);
  std::optional<Elements> found = collect("B,A");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->owners, (std::vector<std::size_t>{0, 1, 1}));
  // Cleared so that the last mark checked below comes from the second collection.
  context_->clearMarks();
  // An app that is not installed reports state 1 and is skipped.
  EXPECT_TRUE(collect("A,com.example.missing"));
  EXPECT_EQ(context_->marks().back(), "elements app1 skipped 1");
}

TEST_F(AppElements, AFailedSnapshotCostsOnlyThatAppsRecords) {
  load(kThreeApps);
  context_->device().setSnapshotFails("A", 1);
  std::optional<Elements> found = collect("A,C");
  ASSERT_TRUE(found);
  // C keeps owner 1, its place in the word, although app 0 gave no records.
  EXPECT_EQ(found->owners, (std::vector<std::size_t>{1}));
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{
                "elements app0 snapshot", "elements app0 nil",
                "elements app1 snapshot", "elements app1 read"}));
  // With no app read at all, nothing is read.
  context_->device().setSnapshotFails("A", -1);
  EXPECT_FALSE(collect("A"));
  // Here the app that is not installed stands first, so it is tried and cannot be read, and B in
  // state 3 is skipped as a later app.
  EXPECT_FALSE(collect("com.example.missing,B"));
}

TEST_F(AppElements, TakesOneSnapshotPerAppRead) {
  // A ticking label counts every snapshot the device takes.
  load(R"([
    {"bundle": "A", "tree": [
      {"type": "button", "label": "A", "ticks": true, "frame": [0, 0, 99, 40]}]},
    {"bundle": "B", "state": 3},
    {"bundle": "C", "tree": [
      {"type": "button", "label": "C", "ticks": true, "frame": [0, 40, 99, 40]}]}
  ])"_json);
  // The counter belongs to the device, not to one app, so a second snapshot of A would turn "C 2"
  // into "C 3". It also runs on between calls, which is why the second round continues at 3. B, in
  // state 3 and not first, is skipped without using up a number.
  const auto labels = [this] {
    std::vector<std::string> seen;
    if (std::optional<Elements> found = collect("A,B,C")) {
      for (const ElementRecord& record : found->elements) {
        seen.push_back(record.label);
      }
    }
    return seen;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"A 1", "C 2"}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"A 3", "C 4"}));
}

// A chain of `levels` plain nodes below the root with a button at its end,
// at depth levels + 1.
json deepButton(int levels, const std::string& label) {
  json leaf = {
      {"type", "button"}, {"label", label}, {"frame", {0, 0, 100, 40}}};
  // Built from the button outwards, one wrapper per level. The wrappers are given no frame, yet
  // the walk has to pass through them.
  for (int i = 0; i < levels; ++i) {
    leaf = {{"type", "other"}, {"children", json::array({leaf})}};
  }
  return leaf;
}

TEST_F(AppElements, NothingBelowDepth80IsSeen) {
  // The root is depth 0, so 79 wrappers put the button at depth 80, the last one seen. The chain
  // of 150 checks a tree that goes far past the limit, not just one step.
  loadTree(json::array({deepButton(79, "depth 80"), deepButton(80, "depth 81"),
                        deepButton(150, "depth 151")}));
  json labels = json::array();
  for (const json& record : recordsOfA()) labels.push_back(record["label"]);
  EXPECT_EQ(labels, json({"depth 80"}));
}

}  // namespace
}  // namespace pelmot::screen
