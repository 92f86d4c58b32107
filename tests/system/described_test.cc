/*
 * Builds simulated springboard scenes, hands one element of each to described() and checks the
 * JSON reply it gives. The scenes cover a mixed alert, an empty one, a button taken as the window
 * itself, and the cases that answer with a null alert. The element comes from a query on the test
 * context, so a scene has to load before anything can be described.
 */
#include "system/described.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::system {
namespace {

using testing::contextFor;

// An alert that holds every kind of node the description treats apart.
constexpr char kMixedAlert[] = R"({
  "apps": [{"bundle": "com.apple.springboard", "tree": [
    {"type": "alert", "label": "Allow location?", "identifier": "location",
     "frame": [45, 250, 300, 340], "children": [
      {"type": "staticText", "label": "Allow location?"},
      {"type": "staticText", "label": "Caf\u00e9"},
      {"type": "button", "label": "Allow", "identifier": "first",
       "frame": [55, 300, 280, 40],
       "children": [{"type": "staticText", "label": "Inside a button"}]},
      {"type": "staticText", "label": "Cafe\u0301"},
      {"type": "staticText", "value": "From the value"},
      {"type": "staticText", "value": 3},
      {"type": "textView", "label": "Outer",
       "children": [{"type": "staticText", "label": "Inner"}]},
      {"type": "other", "children": [
        {"type": "button", "label": "Allow", "identifier": "second",
         "frame": [55, 350, 280, 40]}]},
      {"type": "button", "identifier": "unnamed"}
    ]}
  ]}]
})";

// Searches the springboard application alone, so a scene must put its alert under
// com.apple.springboard for the lookup to find it.
std::shared_ptr<platform::Element> firstAlert(testing::TestContext& context) {
  return context.springboard().alerts()->firstMatch();
}

TEST(Described, ListsButtonsWithDuplicatesAndTextsOnce) {
  auto context = contextFor(kMixedAlert);
  ASSERT_TRUE(context);
  // Texts drop repeats while buttons keep them. The decomposed Café equals the composed one and is
  // dropped, the numeric value 3 gives no text, and the text inside the first button is left out,
  // whereas Inner is listed because its parent is a text view. The second Allow is found although
  // it sits one level deeper.
  EXPECT_REPLY(described(firstAlert(*context)), R"({"ok": true, "alert": {
    "title": "Allow location?", "identifier": "location",
    "frame": [45, 250, 300, 340],
    "texts": ["Allow location?", "Café", "From the value", "Outer", "Inner"],
    "buttons": [
      {"label": "Allow", "identifier": "first", "frame": [55, 300, 280, 40]},
      {"label": "Allow", "identifier": "second", "frame": [55, 350, 280, 40]},
      {"label": "", "identifier": "unnamed", "frame": [0, 0, 0, 0]}]}})");
}

TEST(Described, EmptyWindowHasEmptyLists) {
  auto context = contextFor(R"({"apps": [{"bundle": "com.apple.springboard",
    "tree": [{"type": "alert"}]}]})");
  ASSERT_TRUE(context);
  // A missing label, identifier or frame comes out as an empty string or four zeros, and the lists
  // stay present as empty arrays, so a client can read each key without testing for it.
  EXPECT_REPLY(described(firstAlert(*context)), R"({"ok": true, "alert": {
    "title": "", "identifier": "", "frame": [0, 0, 0, 0],
    "texts": [], "buttons": []}})");
}

TEST(Described, RootButtonIsTheOnlyEntry) {
  auto context = contextFor(R"({"apps": [{"bundle": "com.apple.springboard",
    "tree": [{"type": "button", "label": "Go", "frame": [1, 2, 3, 4],
              "children": [{"type": "staticText", "label": "Go"}]}]}]})");
  ASSERT_TRUE(context);
  auto button = context->springboard()
                    .descendantsMatchingType(platform::ElementType::kButton)
                    ->firstMatch();
  // The described element counts as part of its own content: its label is the title and it is also
  // the one button listed. The text Go below it belongs to the button, so texts stays empty.
  EXPECT_REPLY(described(button), R"({"ok": true, "alert": {
    "title": "Go", "identifier": "", "frame": [1, 2, 3, 4], "texts": [],
    "buttons": [{"label": "Go", "identifier": "", "frame": [1, 2, 3, 4]}]}})");
}

TEST(Described, NoWindowWhenAbsentMissingOrUnreadable) {
  EXPECT_REPLY(described(nullptr), R"({"ok": true, "alert": null})");

  auto empty = contextFor(R"({"apps": []})");
  ASSERT_TRUE(empty);
  EXPECT_REPLY(described(firstAlert(*empty)), R"({"ok": true, "alert": null})");

  auto failing = contextFor(R"({"apps": [{"bundle": "com.apple.springboard",
    "snapshot_fails": true, "tree": [{"type": "alert", "label": "A"}]}]})");
  ASSERT_TRUE(failing);
  auto alert = firstAlert(*failing);
  // Shows that the alert is there to be found, so the null reply below comes from the failing
  // snapshot and not from a missing window.
  EXPECT_TRUE(alert->exists());
  EXPECT_REPLY(described(alert), R"({"ok": true, "alert": null})");
}

}  // namespace
}  // namespace pelmot::system
