/*
 * Builds small JSON scenes, loads them into a simulated device and checks how web views are found
 * and how their pages are turned into strings that can be compared. webViews lists the outermost
 * web views that are large enough, each with its app, page number and route. pagePlaces takes such
 * an entry and reads that one page afresh, by its route or, where that fails, by its number;
 * webPlaces reads all pages of an app at once. The depth limit of 80, counted from the app's root,
 * holds for all three, the limit of 600 places for the two that list places.
 */
#include "gestures/web_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command/words.h"
#include "platform/platform.h"
#include "screen/arguments.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::gestures {
namespace {

using nlohmann::json;
using platform::Rect;
using testing::contextFor;

const Rect kScreen{0, 0, 390, 844};

// Each helper also takes its list in braces, kept a list even of one item:
// clang takes a single json in braces for a copy of it where GCC makes a
// list of it.
json webView(Rect frame, json children = json::array()) {
  // The content is 4000 high, more than any frame used here, so that a page has room to scroll;
  // the drag in the fingerprint test needs that.
  return {{"type", "webView"},
          {"frame", {frame.x, frame.y, frame.width, frame.height}},
          {"content", {frame.width, 4000}},
          {"children", std::move(children)}};
}

json webView(Rect frame, std::initializer_list<json> children) {
  // A vector converts to a JSON array of its items whatever their number, so one child stays a
  // list of one.
  return webView(frame, json(std::vector<json>(children)));
}

// Inside a web view a node's frame counts from the top left of the outermost page, not from the
// screen or a nested web view: "Inner" at y 310, in a view nested at y 300, is expected at 310,
// not 610.
json node(const std::string& type, const std::string& label, Rect frame,
          json children = json::array()) {
  return {{"type", type},
          {"label", label},
          {"frame", {frame.x, frame.y, frame.width, frame.height}},
          {"children", std::move(children)}};
}

json node(const std::string& type, const std::string& label, Rect frame,
          std::initializer_list<json> children) {
  return node(type, label, frame, json(std::vector<json>(children)));
}

std::string sceneOf(json apps) {
  return json{{"apps", std::move(apps)}}.dump();
}

std::string sceneOf(std::initializer_list<json> apps) {
  return sceneOf(json(std::vector<json>(apps)));
}

// The test of the apps' order passes state 3 for apps in the background; the other tests keep the
// default.
json app(const std::string& bundle, json tree, int state = 4) {
  return {{"bundle", bundle}, {"state", state}, {"tree", std::move(tree)}};
}

json app(const std::string& bundle, std::initializer_list<json> tree,
         int state = 4) {
  return app(bundle, json(std::vector<json>(tree)), state);
}

struct VisibleCase {
  const char* name;
  Rect frame;
  bool listed;
};

TEST(WebViews, ListsOnlyViewsWithAtLeast40By40InsideTheWindow) {
  const Rect window{0, 100, 390, 600};  // y from 100 to 700
  // The sizes sit on both sides of the limit. From y 660.1 to the window's end at 700 is 39.9, too
  // little; from 660 it is 40, and from x 350 to 390 is 40 as well, so that view is listed though
  // most of it lies outside. Both sides must reach 40: the view at x 350.1 is high enough but only
  // 39.9 wide.
  const std::vector<VisibleCase> cases = {
      {"39.9 high inside", {0, 660.1, 390, 200}, false},
      {"40 by 40 inside, the rest outside", {350, 660, 300, 300}, true},
      {"39.9 wide inside", {350.1, 200, 100, 100}, false},
      {"wholly outside", {0, 720, 390, 100}, false},
      {"touching the edge only", {0, 700, 390, 100}, false},
  };
  for (const VisibleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto context =
        contextFor(sceneOf({app("com.example.a", {webView(c.frame)})}));
    ASSERT_TRUE(context);
    const screen::Apps apps = screen::apps(
        context->platform(), command::splitAtCommas("com.example.a"));
    const std::vector<WebView> views = webViews(apps, window);
    if (!c.listed) {
      EXPECT_TRUE(views.empty());
      continue;
    }
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].frame, c.frame);  // the full frame, not the visible part
    EXPECT_EQ(views[0].owner, 0u);
  }
}

TEST(WebViews, CountOnlyThePartTheirAncestorsLeave) {
  struct Case {
    const char* name;
    Rect pane;                      // holds the view [0, 100, 390, 600]
    std::optional<Rect> reachable;  // absent: not listed
  };
  // An ancestor cuts the view to the part they share: the pane from y 80 to 140 leaves 100 to 140
  // of it, exactly 40. An ancestor without width or height cuts nothing at all, so the pane of no
  // width does not apply its height of 300 either. The window cuts too: of the pane from x 200 to
  // 600, only 200 to 390 remains, 190 wide.
  const std::vector<Case> cases = {
      {"a pane 39.9 high", {0, 100, 390, 39.9}, std::nullopt},
      {"a pane 40 high", {0, 80, 390, 60}, Rect{0, 100, 390, 40}},
      {"a pane apart from it", {0, 0, 390, 50}, std::nullopt},
      {"a pane of no height", {0, 100, 390, 0}, Rect{0, 100, 390, 600}},
      {"a pane of no width", {0, 100, 0, 300}, Rect{0, 100, 390, 600}},
      {"a pane off the screen's right",
       {200, 0, 400, 844},
       Rect{200, 100, 190, 600}},
  };
  const Rect frame{0, 100, 390, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json pane = {
        {"type", "other"},
        {"frame", {c.pane.x, c.pane.y, c.pane.width, c.pane.height}},
        {"children", {webView(frame)}}};
    auto context = contextFor(sceneOf({app("com.example.a", {pane})}));
    ASSERT_TRUE(context);
    const std::vector<WebView> views =
        webViews(screen::apps(context->platform(),
                              command::splitAtCommas("com.example.a")),
                 kScreen);
    if (!c.reachable) {
      EXPECT_TRUE(views.empty());
      continue;
    }
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].frame, frame);
    // The frame stays whole while the reachable part is cut, so a gesture has to take its points
    // from the latter.
    EXPECT_EQ(views[0].reachable, *c.reachable);
  }
}

TEST(WebViews, OuterViewsOnlyAppsInOrderLaterAppsOnlyInTheForeground) {
  const json nested = webView({0, 50, 390, 400},
                              {webView({0, 10, 390, 200}),
                               node("staticText", "Hello", {0, 0, 100, 20})});
  auto context = contextFor(
      sceneOf({app("com.example.a", {nested, webView({0, 500, 390, 300})}, 3),
               app("com.example.b", {webView({10, 60, 200, 200})}, 3)}));
  ASSERT_TRUE(context);
  // The bundles are named in the reverse of the scene's order. An owner is an index into this
  // list, so 0 is b and 1 is a.
  const screen::Apps apps =
      screen::apps(context->platform(),
                   command::splitAtCommas("com.example.b,com.example.a"));

  // The first app is searched though in the background; the second is not.
  std::vector<WebView> views = webViews(apps, kScreen);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].owner, 0u);
  EXPECT_EQ(views[0].frame, (Rect{10, 60, 200, 200}));

  context->device().setAppState("com.example.a",
                                platform::AppState::kRunningForeground);
  // The same list of apps is asked again after the change, which shows that webViews looks up the
  // state on each call and does not keep an earlier one.
  views = webViews(apps, kScreen);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].owner, 1u);
  EXPECT_EQ(views[1].frame, (Rect{0, 50, 390, 400}));
  EXPECT_EQ(views[2].owner, 1u);
  EXPECT_EQ(views[2].frame, (Rect{0, 500, 390, 300}));

  // An app that cannot be read is skipped without ending the search, and the views of the other
  // app keep owner 1 rather than moving up to 0.
  context->device().setSnapshotFails("com.example.b", -1);
  views = webViews(apps, kScreen);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].owner, 1u);
}

TEST(WebPlaces, FingerprintsEveryPageRelativeToItsOutermostWebView) {
  const json page =
      webView({0, 100, 390, 600},
              {node("staticText", "Title", {16, 20, 358, 40}),
               node("other", "wrapper", {0, 0, 390, 600},
                    {node("link", "Inside other", {10, 80, 100, 30})}),
               node("button", "", {20, 130, 80, 40}),
               node("button", "Tiny", {20, 180, 0.9, 40}),
               node("staticText", "a|b", {-10, -0.5, 50, 20}),
               node("staticText", "Nearly level", {0.4, -0.4, 50, 20}),
               node("staticText", "Half right", {2.5, 3.5, 50, 20}),
               webView({0, 300, 390, 200},
                       {node("staticText", "Inner", {5, 310, 50, 20})})});
  auto context = contextFor(
      sceneOf({app("com.example.a",
                   {node("button", "Outside", {0, 0, 50, 50}), page,
                    webView({0, 720, 390, 100},
                            {node("link", "Second page", {1, 2, 50, 20})})})}));
  ASSERT_TRUE(context);
  auto a = context->platform().application("com.example.a");
  // A place is the element type's number, the label, and x and y as whole numbers. The group
  // "wrapper" gives no place but its link does; a button without a label counts, while "Tiny", 0.9
  // wide, does not. Halves round away from zero, -0.5 to -1 and 2.5 to 3, and -0.4 must read 0,
  // not -0. A label may itself hold the separator, so a place is for comparing, not for splitting.
  EXPECT_EQ(webPlaces(*a), (std::vector<std::string>{
                               "48|Title|16|20",
                               "42|Inside other|10|80",
                               "9||20|130",
                               "48|a|b|-10|-1",
                               "48|Nearly level|0|0",
                               "48|Half right|3|4",
                               "58||0|300",
                               "48|Inner|5|310",
                               "42|Second page|1|2",
                           }));

  // A scroll moves every place of the page.
  auto origin = a->coordinateWithNormalizedOffset(platform::Vector{0, 0});
  // The origin is the app's top left corner, so both offsets are points on the screen. The finger
  // goes from y 400 up to 300, which takes the title from 20 to -80.
  origin->coordinateWithOffset(platform::Vector{195, 400})
      ->pressForDurationThenDragToCoordinate(
          0.05, *origin->coordinateWithOffset(platform::Vector{195, 300}), 400,
          0.2);
  const std::vector<std::string> scrolled = webPlaces(*a);
  ASSERT_FALSE(scrolled.empty());
  EXPECT_EQ(scrolled[0], "48|Title|16|-80");
}

TEST(PagePlaces, OnePageAloneCountedAmongTheOutermostViewsLimitsWithinIt) {
  // Page 0 is too small to be listed but still counts; page 1 holds a page
  // nested in it; page 2 has more places than the limit; page 3 sits deep.
  json many = json::array();
  // 650 texts pass the limit of 600 places. Each is 1 high, just enough to count as a place.
  for (int i = 0; i < 650; ++i) {
    std::string label = "n";
    label += std::to_string(i);
    many.push_back(node("staticText", label, {0, 1.0 * i, 10, 1}));
  }
  json deep = json::array({node("staticText", "Too deep", {0, 0, 10, 10})});
  // The page's web view is at depth 2, so its children start at 3. The groups fill depths 3 to 80
  // and push "Too deep" to 81, one past the limit; counted from the web view it would be at 79 and
  // wrongly pass.
  for (int depth = 80; depth >= 3; --depth) {
    deep = json::array({node("other", "", {0, 0, 10, 10}, std::move(deep))});
  }
  deep.push_back(node("staticText", "Shallow", {0, 5, 10, 10}));
  auto context = contextFor(sceneOf({app(
      "com.example.a",
      {webView({0, 0, 30, 30}, {node("staticText", "Small", {1, 2, 5, 5})}),
       node("other", "", {0, 0, 390, 844},
            {webView({0, 100, 390, 300},
                     {webView({0, 150, 390, 100},
                              {node("link", "Inner", {5, 160, 50, 20})})})}),
       webView({0, 400, 390, 300}, many),
       node("other", "", {0, 0, 390, 844},
            {webView({0, 700, 390, 100}, deep)})})}));
  ASSERT_TRUE(context);
  auto a = context->platform().application("com.example.a");
  const std::vector<WebView> views =
      webViews(screen::apps(context->platform(),
                            command::splitAtCommas("com.example.a")),
               kScreen);
  ASSERT_EQ(views.size(), 3u);
  // The 30 by 30 page is not listed but keeps number 0, so the first listed view is page 1. A
  // number is therefore not an index into views.
  EXPECT_EQ(views[0].page, 1u);
  EXPECT_EQ(views[1].page, 2u);
  EXPECT_EQ(views[2].page, 3u);

  // By number alone (no route), and along the routes webViews found.
  const auto numbered = [](std::size_t page) {
    return WebView{{}, 0, page, {}, {}};
  };
  EXPECT_EQ(pagePlaces(*a, numbered(0)),
            std::optional(std::vector<std::string>{"48|Small|1|2"}));
  // The nested web view is itself a place of the outer page, followed by what it holds.
  const std::optional<std::vector<std::string>> inner{
      {"58||0|150", "42|Inner|5|160"}};
  EXPECT_EQ(pagePlaces(*a, numbered(1)), inner);
  // A route is the child index at each level from the app's root: the second child, then its
  // first.
  EXPECT_EQ(views[0].route, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(pagePlaces(*a, views[0]), inner);
  const std::optional<std::vector<std::string>> long_ =
      pagePlaces(*a, numbered(2));
  ASSERT_TRUE(long_);
  ASSERT_EQ(long_->size(), 600u);
  EXPECT_EQ(long_->front(), "48|n0|0|0");
  EXPECT_EQ(long_->back(), "48|n599|0|599");
  EXPECT_EQ(views[1].route, (std::vector<std::size_t>{2}));
  EXPECT_EQ(pagePlaces(*a, views[1]), long_);
  // The deepest level is counted from the app's root, as for every page.
  const std::optional<std::vector<std::string>> shallow{{"48|Shallow|0|5"}};
  EXPECT_EQ(pagePlaces(*a, numbered(3)), shallow);
  EXPECT_EQ(views[2].route, (std::vector<std::size_t>{3, 0}));
  EXPECT_EQ(pagePlaces(*a, views[2]), shallow);
  // A route that no longer leads to an outermost web view (to a group, past
  // a web view into its page, past the end of a list) gives way to the
  // number.
  for (const std::vector<std::size_t>& route :
       std::vector<std::vector<std::size_t>>{{1}, {1, 0, 0}, {9}, {2, 700}}) {
    // With page 1 given each time, the answer has to be that page's places. In the last route, 2
    // is a web view with 650 children, so 700 lies past the end of its list.
    EXPECT_EQ(pagePlaces(*a, WebView{{}, 0, 1, route, {}}), inner);
  }
  // A page the app no longer shows cannot be read.
  EXPECT_EQ(pagePlaces(*a, numbered(4)), std::nullopt);
  context->device().setSnapshotFails("com.example.a", -1);
  EXPECT_EQ(pagePlaces(*a, numbered(0)), std::nullopt);
  EXPECT_EQ(pagePlaces(*a, views[0]), std::nullopt);
}

TEST(WebPlaces, EmptyWithoutAPageOrASnapshot) {
  auto context = contextFor(sceneOf(
      {app("com.example.a", {node("button", "No page", {0, 0, 50, 50})})}));
  ASSERT_TRUE(context);
  auto a = context->platform().application("com.example.a");
  EXPECT_EQ(webPlaces(*a), webPlaces(*a));
  EXPECT_TRUE(webPlaces(*a).empty());
  auto missing = context->platform().application("com.example.none");
  // Unlike pagePlaces, webPlaces gives an empty list both for an app without a page and for one
  // that cannot be read, so its result alone does not tell them apart.
  EXPECT_TRUE(webPlaces(*missing).empty());
}

TEST(WebPlaces, StopsBelowDepth80AndAt600Places) {
  // The root is depth 0 and the web view depth 1; the chain below it puts
  // a text at every depth from 2 to 85.
  json chain = json::array();
  for (int depth = 85; depth >= 2; --depth) {
    json text = node("staticText", std::to_string(depth), {0, 0, 10, 10},
                     std::move(chain));
    chain = json::array({std::move(text)});
  }
  json many = json::array();
  for (int i = 0; i < 700; ++i) {
    // Appended rather than "n" + ...: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the operator+ form.
    std::string label = "n";
    label += std::to_string(i);
    many.push_back(node("staticText", label, {0, 1.0 * i, 10, 1}));
  }
  auto context = contextFor(
      sceneOf({app("com.example.deep", {webView({0, 0, 390, 800}, chain)}),
               app("com.example.long", {webView({0, 0, 390, 800}, many)})}));
  ASSERT_TRUE(context);

  auto deep = context->platform().application("com.example.deep");
  const std::vector<std::string> deepPlaces = webPlaces(*deep);
  // Depths 2 to 80 make 79 texts; those at 81 to 85 are left out. Each text holds the next, so the
  // search must also go into elements that are places themselves.
  ASSERT_EQ(deepPlaces.size(), 79u);
  EXPECT_EQ(deepPlaces.front(), "48|2|0|0");
  EXPECT_EQ(deepPlaces.back(), "48|80|0|0");

  auto longApp = context->platform().application("com.example.long");
  const std::vector<std::string> longPlaces = webPlaces(*longApp);
  ASSERT_EQ(longPlaces.size(), 600u);
  EXPECT_EQ(longPlaces.back(), "48|n599|0|599");

  // webViews cuts at the same depth: a web view at depth 81 is not seen.
  json deepView = json::array({webView({0, 0, 390, 800})});
  // One group for each depth from 80 up to 1 leaves the web view at 81. It fills most of the
  // screen, so only its depth can keep it off the list.
  for (int depth = 80; depth >= 1; --depth) {
    json other = node("other", "", {0, 0, 390, 800}, std::move(deepView));
    deepView = json::array({std::move(other)});
  }
  ASSERT_OK(context->device().replaceScene(
      sceneOf({app("com.example.deep", deepView)})));
  EXPECT_TRUE(webViews(screen::apps(context->platform(),
                                    command::splitAtCommas("com.example.deep")),
                       kScreen)
                  .empty());
}

}  // namespace
}  // namespace pelmot::gestures
