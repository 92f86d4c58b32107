/*
 * Checks the lookups that tie an element type's number to its name, to the kind a reading gives
 * it, and to the predicates for fields and bars. Numbers are cast straight to ElementType, so the
 * tests pin the numeric values themselves and not just the enumerators. One test samples known
 * pairs, another walks 1 to 82 to show that names and numbers are one to one, and the rest fix
 * which types fall in which group.
 */
#include "platform/element_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelmot::platform {
namespace {

TEST(ElementTypes, NamesAndNumbersGoBothWays) {
  struct Case {
    std::string_view name;
    int number;
  };
  // The types the runner names, and the ends of the range.
  const std::vector<Case> cases = {
      {"other", 1},          {"application", 2},
      {"window", 4},         {"sheet", 5},
      {"alert", 7},          {"button", 9},
      {"radioButton", 10},   {"checkBox", 12},
      {"keyboard", 19},      {"key", 20},
      {"navigationBar", 21}, {"tabBar", 22},
      {"toolbar", 24},       {"switch", 40},
      {"link", 42},          {"image", 43},
      {"searchField", 45},   {"staticText", 48},
      {"textField", 49},     {"secureTextField", 50},
      {"textView", 52},      {"menuItem", 54},
      {"webView", 58},       {"cell", 75},
      {"statusItem", 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The number is a literal, so a renumbered enumerator fails here even while both lookups still
    // agree with each other.
    EXPECT_EQ(elementTypeName(static_cast<ElementType>(c.number)), c.name);
    EXPECT_EQ(elementTypeNamed(c.name), static_cast<ElementType>(c.number));
  }
}

TEST(ElementTypes, EveryNumberHasOneNameAndNothingElseHasOne) {
  // The set keeps views and not copies, so it relies on names that stay alive after
  // elementTypeName has returned.
  std::set<std::string_view> seen;
  for (int n = 1; n <= 82; ++n) {
    const std::string_view name = elementTypeName(static_cast<ElementType>(n));
    EXPECT_FALSE(name.empty()) << n;
    // insert reports false for a name already in the set: if 9 and 10 shared one, the loop would
    // fail at 10.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(elementTypeNamed(name), static_cast<ElementType>(n));
  }
  // kAny has a name to show, but the reverse lookup below refuses that name, so it cannot take
  // part in the loop above.
  EXPECT_EQ(elementTypeName(ElementType::kAny), "any");
  EXPECT_EQ(elementTypeName(static_cast<ElementType>(83)), "");
  EXPECT_EQ(elementTypeName(static_cast<ElementType>(-1)), "");
  // A node is always of a concrete type, and names are exact.
  for (std::string_view name : {"any", "Button", "button ", "", "XCUIButton"}) {
    // The empty string matters because elementTypeName gives "" for a number out of range, and
    // feeding that back must not yield a type.
    EXPECT_EQ(elementTypeNamed(name), std::nullopt) << name;
  }
}

TEST(ElementTypes, KindsOfTheReading) {
  struct Case {
    ElementType type;
    std::optional<ElementKind> kind;
    bool field;  // takes focus and text
  };
  // Being close to a button is not enough for a kind: kSwitch and kMenuItem read as buttons, while
  // kToggle and kMenuButton have no kind at all.
  const std::vector<Case> cases = {
      {ElementType::kButton, ElementKind::kButton, false},
      {ElementType::kRadioButton, ElementKind::kButton, false},
      {ElementType::kCheckBox, ElementKind::kButton, false},
      {ElementType::kSwitch, ElementKind::kButton, false},
      {ElementType::kMenuItem, ElementKind::kButton, false},
      {ElementType::kSearchField, ElementKind::kField, true},
      {ElementType::kTextField, ElementKind::kField, true},
      {ElementType::kSecureTextField, ElementKind::kField, true},
      {ElementType::kStaticText, ElementKind::kText, false},
      {ElementType::kLink, ElementKind::kLink, false},
      // A text view takes text but a reading lists no record for it.
      {ElementType::kTextView, std::nullopt, true},
      {ElementType::kOther, std::nullopt, false},
      {ElementType::kKey, std::nullopt, false},
      {ElementType::kToggle, std::nullopt, false},
      {ElementType::kMenuButton, std::nullopt, false},
      {ElementType::kWebView, std::nullopt, false},
      {ElementType::kKeyboard, std::nullopt, false},
      {ElementType::kCell, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(elementTypeName(c.type)));
    EXPECT_EQ(kindOf(c.type), c.kind);
    EXPECT_EQ(isFieldType(c.type), c.field);
  }
}

// The touches, the bar scan and the picture all take these three for bars,
// and nothing else.
TEST(ElementTypes, BarsAreNavigationBarsTabBarsAndToolbars) {
  std::vector<ElementType> bars;
  // Starts at 0, one below the first concrete type, and collects in rising order, so the expected
  // list has to stand in number order too: 21, 22, 24.
  for (int n = 0; n <= 82; ++n) {
    if (isBarType(static_cast<ElementType>(n))) {
      bars.push_back(static_cast<ElementType>(n));
    }
  }
  EXPECT_EQ(bars, (std::vector<ElementType>{ElementType::kNavigationBar,
                                            ElementType::kTabBar,
                                            ElementType::kToolbar}));
}

TEST(ElementTypes, KindNamesGoBothWays) {
  struct Case {
    ElementKind kind;
    std::string_view name;
  };
  const std::vector<Case> cases = {{ElementKind::kButton, "button"},
                                   {ElementKind::kField, "field"},
                                   {ElementKind::kText, "text"},
                                   {ElementKind::kLink, "link"}};
  for (const Case& c : cases) {
    EXPECT_EQ(kindName(c.kind), c.name);
    EXPECT_EQ(kindNamed(c.name), c.kind);
  }
  // Names of element types are not names of kinds: "staticText" is a type, and its kind is called
  // "text".
  for (std::string_view name : {"staticText", "Button", "textField", ""}) {
    EXPECT_EQ(kindNamed(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace pelmot::platform
