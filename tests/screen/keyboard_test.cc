/*
 * Checks keyboardIn, which finds an app's keyboard and the row of accessory buttons above it, and
 * barsIn, which finds how far bars reach over web pages from above and from below. Small builders
 * make trees as JSON, and snapshotOf passes them through the simulated device to get the snapshot
 * to search; the last test builds its snapshots directly. Rows are compared as ordered lists of
 * frames, so the builders and the expected frames must agree in order too.
 */
#include "screen/keyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

using nlohmann::json;
using platform::Rect;

// The snapshot of an app whose root holds `tree`, on the default 390 x 844
// screen.
platform::Snapshot snapshotOf(const json& tree) {
  const json scene = {{"apps", {{{"bundle", "A"}, {"tree", tree}}}}};
  auto device = testing::deviceFor(scene.dump());
  if (!device) return {};
  auto snapshot = device->application("A")->snapshot();
  EXPECT_OK(snapshot);
  return snapshot.ok() ? *snapshot : platform::Snapshot{};
}

json node(const std::string& type, const Rect& frame, json children = {}) {
  json made = {{"type", type},
               {"frame", {frame.x, frame.y, frame.width, frame.height}}};
  // The default children are JSON null, which leaves the key out; an empty array would still be
  // written.
  if (!children.is_null()) made["children"] = std::move(children);
  return made;
}

json button(const Rect& frame) { return node("button", frame); }

// The keyboard the device shows on its default screen.
const Rect kKeyboard{0, 553, 390, 291};

// An accessory row of buttons 44 high centred at `midY`: two at the left
// and one at the right, as the device's own bar.
json barRow(double midY) {
  // 22 is half the button height: a centre of 531 gives tops at 509 and bottoms at 553, right on
  // the keyboard's top edge.
  const double y = midY - 22;
  return json::array({button({8, y, 40, 44}), button({52, y, 40, 44}),
                      button({322, y, 60, 44})});
}

std::vector<Rect> barRowFrames(double midY) {
  const double y = midY - 22;
  return {{8, y, 40, 44}, {52, y, 40, 44}, {322, y, 60, 44}};
}

json keyboardNode(const Rect& frame = kKeyboard) {
  return node("keyboard", frame);
}

json concat(json a, const json& b) {
  for (const json& item : b) a.push_back(item);
  return a;
}

TEST(KeyboardIn, NoKeyboardWhateverTheButtons) {
  EXPECT_EQ(keyboardIn(snapshotOf(barRow(531))), std::nullopt);
}

TEST(KeyboardIn, PassesOverAFlatKeyboardAndTakesTheFirstUsableOne) {
  // The keyboard of height 0 is passed over, and the next one wins even though a larger one
  // follows. The result is present without a bar; only its list of frames is empty.
  auto found = keyboardIn(
      snapshotOf(json::array({keyboardNode({0, 500, 390, 0}), keyboardNode(),
                              keyboardNode({0, 400, 390, 444})})));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->keyboard, kKeyboard);
  EXPECT_TRUE(found->bar.empty());
}

TEST(KeyboardIn, FindsTheDevicesOwnKeyboardAndBar) {
  const json scene = {
      {"apps",
       {{{"bundle", "A"}, {"tree", {node("textField", {20, 100, 350, 44})}}}}}};
  auto device = testing::deviceFor(scene.dump());
  ASSERT_TRUE(device);
  auto app = device->application("A");
  app->coordinateWithNormalizedOffset({0, 0})
      ->coordinateWithOffset({100, 120})
      ->tap();
  // Taken after the tap, as the scene has no keyboard until the field is touched. The bar found
  // must equal barRowFrames(531), which ties the hand-made rows to what the device shows.
  auto snapshot = app->snapshot();
  ASSERT_OK(snapshot);
  auto found = keyboardIn(*snapshot);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->keyboard, kKeyboard);
  EXPECT_EQ(found->bar, barRowFrames(531));
}

TEST(KeyboardIn, ButtonsInsideTheKeyboardOrAPageAreNeverCandidates) {
  json keyboard = keyboardNode();
  keyboard["children"] = barRow(531);
  const json page = node("webView", {0, 0, 390, 553}, barRow(531));
  // Both rows have the shape and height of a bar, so the empty result can only come from where
  // they sit in the tree.
  auto found = keyboardIn(snapshotOf(json::array({keyboard, page})));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->bar.empty());
}

TEST(KeyboardIn, ButtonsAnywhereElseCountEvenAfterTheKeyboard) {
  // The row follows the keyboard and sits inside a toolbar; a search that ended at the keyboard
  // would miss it.
  const json tree = json::array(
      {keyboardNode(), node("toolbar", {0, 509, 390, 44}, barRow(531))});
  auto found = keyboardIn(snapshotOf(tree));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bar, barRowFrames(531));
}

struct BandCase {
  double midY;  // of a bar-shaped row
  bool bar;     // whether it is taken
};

class KeyboardBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(KeyboardBand, OnlyRowsStrictlyInsideTheBandQualify) {
  auto found = keyboardIn(snapshotOf(
      concat(barRow(GetParam().midY), json::array({keyboardNode()}))));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bar.size(), GetParam().bar ? 3u : 0u);
}

// The keyboard's top edge is 553, so the band is 413 to 553, both open.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardBand,
    ::testing::Values(BandCase{531, true}, BandCase{413, false},
                      BandCase{413.5, true}, BandCase{553, false},
                      BandCase{552.5, true}, BandCase{600, false}));

struct ShapeCase {
  std::string name;
  std::vector<double> centres;  // horizontal centres of a row at y 531
  bool bar;
};

class KeyboardRowShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(KeyboardRowShape, TwoLeftAndOneRightMakeTheBar) {
  json tree = json::array();
  // Each button is 20 wide from x - 10, so its centre is x, and 509 + 22 puts every centre at 531,
  // inside the band. Only the horizontal layout varies between cases.
  for (double x : GetParam().centres)
    tree.push_back(button({x - 10, 509, 20, 44}));
  tree.push_back(keyboardNode());
  auto found = keyboardIn(snapshotOf(tree));
  ASSERT_TRUE(found);
  // A row is taken whole or not at all: the button in the middle comes along, giving 4, while a
  // second button at the right rules the row out.
  EXPECT_EQ(found->bar.size(), GetParam().bar ? GetParam().centres.size() : 0u);
}

// Left ends below 136.5, right starts above 292.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardRowShape,
    ::testing::Values(ShapeCase{"TwoLeftOneRight", {28, 72, 352}, true},
                      ShapeCase{"MiddleMemberJoins", {28, 72, 200, 352}, true},
                      ShapeCase{"TwoRight", {28, 72, 320, 352}, false},
                      ShapeCase{"OneLeft", {28, 200, 352}, false},
                      ShapeCase{
                          "EdgesAreNotSides", {28, 136.5, 292.5, 352}, false},
                      ShapeCase{"NoRight", {28, 72, 100}, false}),
    [](const auto& test) { return test.param.name; });

TEST(KeyboardIn, RowsGatherCentresCloserThan12) {
  // The right button sits 11.5 lower than the left ones: one row. The stray
  // button 12 lower joins no row of the left ones.
  const json tree =
      json::array({button({8, 509, 40, 44}), button({52, 509, 40, 44}),
                   button({322, 520.5, 60, 44}), button({200, 521, 20, 44}),
                   keyboardNode()});
  // The right button's centre is at 542.5 and the stray's at 543, only 0.5 apart, yet the stray
  // stays out: closeness is measured from the left buttons at 531, not passed on through a member
  // that joined later.
  auto found = keyboardIn(snapshotOf(tree));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bar,
            (std::vector<Rect>{
                {8, 509, 40, 44}, {52, 509, 40, 44}, {322, 520.5, 60, 44}}));
}

TEST(KeyboardIn, OfTwoQualifyingRowsTheHigherWins) {
  // The lower row comes first in walk order; the higher still wins.
  auto found = keyboardIn(snapshotOf(
      concat(concat(barRow(531), barRow(470)), json::array({keyboardNode()}))));
  ASSERT_TRUE(found);
  // Centres of 470 and 531 both lie in the band, and being 61 apart they form two separate rows.
  EXPECT_EQ(found->bar, barRowFrames(470));
}

TEST(KeyboardIn, ThinButtonsAreNotListedButTheirChildrenAre) {
  // At 0.5 wide this button must not join the row as a third one on the left, but the walk still
  // has to enter it.
  json thin = button({0, 509, 0.5, 44});
  thin["children"] = barRow(531);
  auto found = keyboardIn(snapshotOf(json::array({thin, keyboardNode()})));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bar, barRowFrames(531));
}

// A chain of `levels` plain nodes below the root, with `leaf` at the end:
// the leaf lies at depth levels + 1.
json nested(int levels, json leaf) {
  for (int i = 0; i < levels; ++i) {
    leaf = node("other", {0, 0, 390, 844}, json::array({leaf}));
  }
  return json::array({leaf});
}

TEST(KeyboardIn, SeesDepth80ButNotDepth81) {
  EXPECT_TRUE(keyboardIn(snapshotOf(nested(79, keyboardNode()))));
  EXPECT_FALSE(keyboardIn(snapshotOf(nested(80, keyboardNode()))));
}

TEST(BarsIn, NoPageOrNoBarLeavesBothAbsent) {
  Bars none =
      barsIn(snapshotOf(json::array({node("navigationBar", {0, 47, 390, 44}),
                                     node("toolbar", {0, 761, 390, 83})})));
  EXPECT_EQ(none.top, std::nullopt);
  EXPECT_EQ(none.bottom, std::nullopt);
  Bars pageOnly =
      barsIn(snapshotOf(json::array({node("webView", {0, 47, 390, 797})})));
  EXPECT_EQ(pageOnly.top, std::nullopt);
  EXPECT_EQ(pageOnly.bottom, std::nullopt);
}

TEST(BarsIn, TakesTheLowestTopAndTheHighestBottomEdge) {
  json topBar = node("other", {0, 47, 390, 52});
  topBar["identifier"] = "TopBrowserBar";
  // A plain node counts as a bar through its identifier. It ends at 47 + 52 = 99, lower than the
  // navigation bar's 77, so 99 is the top. The toolbar starts at 761, higher than the tab bar's
  // 790, so 761 is the bottom. What lies between is clear of all four bars.
  Bars bars =
      barsIn(snapshotOf(json::array({node("webView", {0, 47, 390, 797}), topBar,
                                     node("navigationBar", {0, 47, 390, 30}),
                                     node("toolbar", {0, 761, 390, 83}),
                                     node("tabBar", {0, 790, 390, 54})})));
  EXPECT_EQ(bars.top, 99);
  EXPECT_EQ(bars.bottom, 761);
}

TEST(BarsIn, AWebViewNamedLikeTheBrowserBarIsAPage) {
  json page = node("webView", {0, 100, 390, 600});
  page["identifier"] = "TopBrowserBar";
  // Counted as a bar, the named node would leave no page, and both edges would be absent. As a
  // page it has its centre at 400, and the navigation bar, 80 to 124, gives the top.
  Bars bars = barsIn(
      snapshotOf(json::array({page, node("navigationBar", {0, 80, 390, 44})})));
  EXPECT_EQ(bars.top, 124);
  EXPECT_EQ(bars.bottom, std::nullopt);
}

TEST(BarsIn, NeitherPagesNorBarsAreEntered) {
  // A bar inside a page, and a page inside a bar, are not seen.
  Bars bars = barsIn(snapshotOf(
      json::array({node("webView", {0, 100, 390, 600},
                        json::array({node("toolbar", {0, 650, 390, 44})})),
                   node("toolbar", {0, 0, 390, 90},
                        json::array({node("webView", {0, 0, 390, 844})}))})));
  // Were the outer toolbar entered, the page in it would overlap that toolbar and give a top of
  // 90. The other page starts at 100 and does not reach it.
  EXPECT_EQ(bars.top, std::nullopt);
  EXPECT_EQ(bars.bottom, std::nullopt);
}

struct OverlapCase {
  std::string name;
  Rect bar;
  std::optional<double> top;
  std::optional<double> bottom;
};

class BarsOverPage : public ::testing::TestWithParam<OverlapCase> {};

// The page is [0, 100, 390, 600]: its centre is at y 400.
TEST_P(BarsOverPage, CountOnlyWithAtLeastOnePointInCommon) {
  Bars bars = barsIn(snapshotOf(json::array(
      {node("webView", {0, 100, 390, 600}), node("toolbar", GetParam().bar)})));
  EXPECT_EQ(bars.top, GetParam().top);
  EXPECT_EQ(bars.bottom, GetParam().bottom);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BarsOverPage,
    ::testing::Values(
        OverlapCase{"Below", {0, 661, 390, 83}, std::nullopt, 661},
        OverlapCase{
            "StripUnder1High", {0, 699.5, 390, 44}, std::nullopt, std::nullopt},
        OverlapCase{"Strip1High", {0, 699, 390, 44}, std::nullopt, 699},
        OverlapCase{"StripUnder1Wide",
                    {389.5, 600, 40, 44},
                    std::nullopt,
                    std::nullopt},
        OverlapCase{
            "TouchingOnly", {0, 700, 390, 44}, std::nullopt, std::nullopt},
        OverlapCase{"Above", {0, 80, 390, 44}, 124, std::nullopt},
        OverlapCase{"Strip1HighAtTheTop", {0, 57, 390, 44}, 101, std::nullopt},
        OverlapCase{"StripUnder1HighAtTheTop",
                    {0, 56.5, 390, 44},
                    std::nullopt,
                    std::nullopt},
        OverlapCase{
            "LevelWithCentreIsBottom", {0, 378, 390, 44}, std::nullopt, 378},
        OverlapCase{
            "TooThinToBeABar", {0, 650, 390, 0.5}, std::nullopt, std::nullopt}),
    [](const auto& test) { return test.param.name; });

TEST(BarsIn, OneBarCanBeTopForOnePageAndBottomForAnother) {
  // The bar's centre (350) is below the first page's (150) and above the
  // second's (600).
  Bars bars = barsIn(snapshotOf(json::array(
      {node("webView", {0, 0, 390, 300}), node("webView", {0, 400, 390, 400}),
       node("toolbar", {0, 280, 390, 140})})));
  // The two edges may cross. The bar covers the last 20 points of the first page and the first 20
  // of the second, so its lower edge, 280 + 140 = 420, becomes the top and its upper edge, 280,
  // the bottom.
  EXPECT_EQ(bars.top, 420);
  EXPECT_EQ(bars.bottom, 280);
}

// Every bar against every page, as the rule is written: what the sweep must
// give whatever the frames.
Bars barsByEveryPair(const std::vector<Rect>& bars,
                     const std::vector<Rect>& pages) {
  Bars found;
  for (const Rect& bar : bars) {
    for (const Rect& page : pages) {
      const Rect overlap = bar.intersection(page);
      // Written as a negation so that a width or height that is not a number, for which >= is
      // false, is skipped as well.
      if (overlap.isNull() || !(overlap.width >= 1 && overlap.height >= 1)) {
        continue;
      }
      if (bar.midY() < page.midY()) {
        found.top = std::max(found.top.value_or(bar.maxY()), bar.maxY());
      } else {
        found.bottom = std::min(found.bottom.value_or(bar.minY()), bar.minY());
      }
    }
  }
  return found;
}

TEST(BarsIn, GivesWhatPairingEveryBarWithEveryPageGives) {
  // Coordinates on a coarse grid so that edges touch, strips are exactly 1
  // or just under, and centres are level; now and then a value that is not
  // a number or is infinite.
  std::mt19937 random(20261223);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Three draws in 40 are special. The rest lie on a grid before the nudge: sizes from 0 to 460 in
  // steps of 20, positions from -20 to 210 in steps of 10. A nudged size can be 0 or -1, so
  // degenerate frames occur too.
  auto coordinate = [&](bool size) {
    switch (random() % 40) {
      case 0:
        return nan;
      case 1:
        return inf;
      case 2:
        return size ? 0.5 : -inf;
      default: {
        // Off the grid by 1 or a half now and then.
        static constexpr double kNudge[] = {0, 0, 0, 1, -1, 0.5};
        return static_cast<double>(random() % 24) * (size ? 20.0 : 10.0) -
               (size ? 0 : 20) + kNudge[random() % 6];
      }
    }
  };
  auto rect = [&] {
    return Rect{coordinate(false), coordinate(false), coordinate(true),
                coordinate(true)};
  };
  for (int round = 0; round < 1000; ++round) {
    // Built directly, as JSON has no notation for infinities or for a value that is not a number.
    platform::Snapshot root;
    root.elementType = platform::ElementType::kApplication;
    std::vector<Rect> bars;
    std::vector<Rect> pages;
    const int nodes = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < nodes; ++i) {
      platform::Snapshot child;
      child.frame = rect();
      if (random() % 3 == 0) {
        child.elementType = platform::ElementType::kToolbar;
        // A bar under 1 in either direction stays in the tree but must not count, so it is left
        // out of the expected list; >= also rejects sizes that are not a number. Pages need no
        // such filter, since the overlap check in barsByEveryPair drops thin ones.
        if (child.frame.width >= 1 && child.frame.height >= 1) {
          bars.push_back(child.frame);
        }
      } else {
        child.elementType = platform::ElementType::kWebView;
        pages.push_back(child.frame);
      }
      root.children.push_back(std::move(child));
    }
    const Bars expected = barsByEveryPair(bars, pages);
    const Bars got = barsIn(root);
    ASSERT_EQ(got.top, expected.top) << "round " << round;
    ASSERT_EQ(got.bottom, expected.bottom) << "round " << round;
  }
}

}  // namespace
}  // namespace pelmot::screen
