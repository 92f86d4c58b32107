#include "gestures/swipe_app.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/timing.h"
#include "gestures/web_views.h"
#include "platform/platform.h"
#include "tests/support/command_context.h"
#include "tests/support/test_support.h"

namespace pelmot::gestures {
namespace {

using command::Reply;
using nlohmann::json;
using testing::contextFor;
using testing::TestContext;

// A page of `height` with a text every 100 points, shown in `frame`.
json page(std::vector<double> frame, std::vector<double> content,
          std::vector<double> offset = {0, 0}, bool ticks = false) {
  json children = json::array();
  for (double y = 0; y < content[1]; y += 100) {
    children.push_back({{"type", "staticText"},
                        {"label", "Line " + std::to_string(int(y))},
                        {"frame", {10, y, 200, 20}}});
  }
  if (ticks) {
    children.push_back({{"type", "staticText"},
                        {"label", "Clock"},
                        {"ticks", true},
                        {"frame", {10, 5, 200, 20}}});
  }
  return {{"type", "webView"},
          {"frame", frame},
          {"content", content},
          {"offset", offset},
          {"children", children}};
}

std::string sceneOf(json tree, std::vector<int> screen = {390, 844}) {
  return json{{"screen", screen},
              {"apps",
               {{{"bundle", "com.example.browser"}, {"tree", std::move(tree)}},
                {{"bundle", "com.example.plain"},
                 {"tree",
                  {{{"type", "button"},
                    {"label", "No page"},
                    {"frame", {0, 0, 100, 100}}}}}}}}}
      .dump();
}

// A list written in braces, kept a list even of one node: clang takes a
// single json in braces for a copy of it where GCC makes a list of it.
std::string sceneOf(std::initializer_list<json> tree,
                    std::vector<int> screen = {390, 844}) {
  return sceneOf(json(std::vector<json>(tree)), std::move(screen));
}

// The drags the device saw, oldest first.
std::vector<json> drags(TestContext& context) {
  std::vector<json> found;
  for (const json& event : context.device().events()) {
    if (event["event"] == "drag") found.push_back(event);
  }
  return found;
}

void expectDrag(const json& drag, json from, json to) {
  EXPECT_EQ(drag["from"], from) << drag.dump();
  EXPECT_EQ(drag["to"], to) << drag.dump();
  EXPECT_EQ(drag["press"], command::PRESS_S) << drag.dump();
  EXPECT_EQ(drag["velocity"], command::SWIPE_PT_S) << drag.dump();
  EXPECT_EQ(drag["hold"], command::HOLD_S) << drag.dump();
}

double seconds(TestContext& context, platform::WallTime since) {
  return platform::secondsBetween(since, context.platform().now());
}

TEST(SwipeApp, CutsTheMoveIntoQuarterDragsFromTheMiddleOfTheVisiblePart) {
  // 390 by 700 visible: a quarter of the height is 175, so 300 points take
  // two drags of 150.
  auto context = contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 300",
                   swipeApp),
               R"({"ok":true,"moved":true,"drags":2,"from":[195,450],
                   "to":[195,300]})");
  const std::vector<json> made = drags(*context);
  ASSERT_EQ(made.size(), 2u);
  for (const json& drag : made) expectDrag(drag, {195, 450}, {195, 300});

  // Back up by the same amount, the other way round.
  context->device().clearRecord();
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 -300",
                   swipeApp),
               R"({"ok":true,"moved":true,"drags":2,"from":[195,450],
                   "to":[195,600]})");
}

TEST(SwipeApp, DragsInThePartOfTheViewThatItsPaneLeaves) {
  // The pane holds the view's upper 300 points, over a footer that takes
  // the touches below it: a quarter of 300 is 75, so 100 points take two
  // drags of 50 from the middle of the pane.
  auto context = contextFor(sceneOf(
      {{{"type", "button"}, {"label", "Footer"}, {"frame", {0, 400, 390, 444}}},
       {{"type", "other"},
        {"frame", {0, 100, 390, 300}},
        {"children", {page({0, 100, 390, 600}, {390, 3000})}}}}));
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 100",
                   swipeApp),
               R"({"ok":true,"moved":true,"drags":2,"from":[195,250],
                   "to":[195,200]})");
  for (const json& drag : drags(*context)) {
    EXPECT_TRUE(drag["hit"].is_null()) << drag.dump();
  }
}

TEST(SwipeApp, TheLargestPartAFingerReachesChoosesTheView) {
  // The lower view has more of its frame inside the window, but its pane
  // leaves 100 points of it; the upper one is reached whole.
  auto context = contextFor(
      sceneOf({page({0, 0, 390, 300}, {390, 3000}),
               {{"type", "other"},
                {"frame", {0, 300, 390, 100}},
                {"children", {page({0, 300, 390, 544}, {390, 3000})}}}}));
  ASSERT_TRUE(context);
  EXPECT_REPLY(
      command::answer(
          *context, "swipe-app com.example.browser 0,0,390,844 0 10", swipeApp),
      R"({"ok":true,"moved":true,"drags":1,"from":[195,150],
                   "to":[195,140]})");
}

TEST(SwipeApp, HalfAPointIsOneDragOfHalfAPoint) {
  auto context = contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
  ASSERT_TRUE(context);
  Reply reply = command::answer(
      *context, "swipe-app com.example.browser 0,0,390,844 0.5 0", swipeApp);
  EXPECT_EQ(reply["drags"], 1) << reply.dump();
  const std::vector<json> made = drags(*context);
  ASSERT_EQ(made.size(), 1u);
  expectDrag(made[0], {195, 450}, {194.5, 450});
}

TEST(SwipeApp, AHugeMoveIsCutToTenDragsThatStopAtTheScreensEdge) {
  auto context =
      contextFor(sceneOf({page({0, 0, 400, 800}, {1000000, 800})}, {400, 844}));
  ASSERT_TRUE(context);
  const platform::WallTime start = context->platform().now();
  EXPECT_REPLY(
      command::answer(*context,
                      "swipe-app com.example.browser 0,0,400,800 100000 0",
                      swipeApp),
      R"({"ok":true,"moved":true,"drags":10,"from":[200,400],
          "to":[-9800,400]})");
  const std::vector<json> made = drags(*context);
  ASSERT_EQ(made.size(), 10u);
  expectDrag(made[9], {200, 400}, {-9800, 400});
  // Each drag asks for 10000 points, but the finger leaves the glass at the
  // screen's left edge, 200 points on: the page moves 200 a drag, and a drag
  // lasts press + 200 / 400 + hold, not 25 s.
  const double drag =
      command::PRESS_S + 200 / command::SWIPE_PT_S + command::HOLD_S;
  EXPECT_LE(seconds(*context, start), 10 * drag + 11 * 1.0 + 1e-6);
  EXPECT_LT(seconds(*context, start), command::SWIPE_S);
  const std::vector<std::string> places =
      webPlaces(*context->platform().application("com.example.browser"));
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front(), "48|Line 0|-1990|0");

  // However large the quotient, it is cut before it becomes an integer: the
  // step is a tenth of the move, and still every drag stops at the edge.
  const platform::WallTime again = context->platform().now();
  Reply reply = command::answer(
      *context, "swipe-app com.example.browser 0,0,400,800 1e300 0", swipeApp);
  EXPECT_EQ(reply["to"], json({200 - 1e299, 400})) << reply.dump();
  EXPECT_EQ(reply["drags"], 10) << reply.dump();
  EXPECT_LT(seconds(*context, again), command::SWIPE_S);
}

TEST(SwipeApp, AWindowOfNegativeSizeSwipesAsItsStandardForm) {
  for (const std::string window : {"390,844,-390,-844", "0,844,390,-844"}) {
    SCOPED_TRACE(window);
    auto normal = contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
    auto negative =
        contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
    ASSERT_TRUE(normal && negative);
    const Reply expected = command::answer(
        *normal, "swipe-app com.example.browser 0,0,390,844 0 300", swipeApp);
    EXPECT_EQ(
        command::answer(*negative,
                        "swipe-app com.example.browser " + window + " 0 300",
                        swipeApp),
        expected);
    EXPECT_EQ(expected["moved"], true);
    EXPECT_EQ(drags(*negative), drags(*normal));
  }
}

TEST(SwipeApp, APointPicksTheSmallestViewHoldingItElseTheLargestVisible) {
  struct Case {
    const char* name;
    const char* point;  // "" for none
    json from;
  };
  // A: large, mostly outside the window; B and C: same size, overlapping;
  // D: small inside B.
  const json tree = {page({0, -600, 390, 800}, {390, 3000}),
                     page({0, 300, 390, 300}, {390, 3000}),
                     page({0, 350, 390, 300}, {390, 3000}),
                     page({100, 400, 100, 100}, {100, 3000})};
  const std::vector<Case> cases = {
      {"no point: largest visible part (B, first of B and C)", "", {195, 450}},
      {"B and C tie: the first", "300,360", {195, 450}},
      {"D is the smallest", "150,450", {150, 450}},
      {"only C", "20,620", {195, 500}},
      {"outside every view: largest visible", "20,800", {195, 450}},
      {"only A, though its visible part is small", "20,100", {195, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = contextFor(sceneOf(tree));
    ASSERT_TRUE(context);
    std::string line = "swipe-app com.example.browser 0,0,390,844 0 10";
    if (*c.point) line += std::string(" ") + c.point;
    Reply reply = command::answer(*context, line, swipeApp);
    EXPECT_EQ(reply["from"], c.from) << reply.dump();
  }
}

TEST(SwipeApp, APageAtItsEndTakesOneDragThatMovesNothing) {
  auto context =
      contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000}, {0, 2300})}));
  ASSERT_TRUE(context);
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 300",
                   swipeApp),
               R"({"ok":true,"moved":false,"drags":1,"from":[195,450],
                   "to":[195,300]})");
  EXPECT_EQ(drags(*context).size(), 1u);
}

TEST(SwipeApp, APageAmongManySmallerPagesSeesItselfMove) {
  // A hundred small pages of six texts each come first: together they hold
  // as many places as a fingerprint keeps, so one of the whole app would
  // never reach the dragged page and would call every drag a standstill.
  json tree = json::array();
  for (int i = 0; i < 100; ++i) {
    json texts = json::array();
    for (int t = 0; t < 6; ++t) {
      texts.push_back({{"type", "staticText"},
                       {"label", "Ad " + std::to_string(i)},
                       {"frame", {1, 5.0 * t, 20, 4}}});
    }
    tree.push_back({{"type", "webView"},
                    {"frame", {0, 0, 30, 30}},
                    {"children", std::move(texts)}});
  }
  tree.push_back(page({0, 100, 390, 700}, {390, 3000}));
  auto context = contextFor(sceneOf(tree));
  ASSERT_TRUE(context);
  // A quarter of 700 is 175: 600 points take four drags of 150.
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 600",
                   swipeApp),
               R"({"ok":true,"moved":true,"drags":4,"from":[195,450],
                   "to":[195,300]})");
  EXPECT_EQ(drags(*context).size(), 4u);
}

TEST(SwipeApp, AnAnimatedPageMakesEveryDragAndEverySettleReadsFourTimes) {
  // The clock text never settles, and it is at the end of the page, so
  // nothing else moves.
  auto context = contextFor(sceneOf(
      {page({0, 100, 390, 700}, {390, 3000}, {0, 2300}, /*ticks=*/true)}));
  ASSERT_TRUE(context);
  const platform::WallTime start = context->platform().now();
  EXPECT_REPLY(command::answer(
                   *context, "swipe-app com.example.browser 0,0,390,844 0 300",
                   swipeApp),
               R"({"ok":true,"moved":true,"drags":2,"from":[195,450],
                   "to":[195,300]})");
  // Three settles of four 0.25 s sleeps, and two drags of 150 points.
  const double drag =
      command::PRESS_S + 150 / command::SWIPE_PT_S + command::HOLD_S;
  EXPECT_NEAR(seconds(*context, start), 3 * 1.0 + 2 * drag, 1e-6);
}

TEST(SwipeApp, StillReturnsOnceTwoReadsAgree) {
  auto context = contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
  ASSERT_TRUE(context);
  auto app = context->platform().application("com.example.browser");
  const platform::WallTime start = context->platform().now();
  const std::vector<std::string> places =
      still(*context, *app, WebView{{}, 0, 0, {}, {}}).value();
  EXPECT_EQ(places.front(), "48|Line 0|10|0");
  EXPECT_NEAR(seconds(*context, start), 0.25, 1e-6);
}

TEST(SwipeApp, UsageErrorsAndPagelessWindows) {
  auto context = contextFor(sceneOf({page({0, 100, 390, 700}, {390, 3000})}));
  ASSERT_TRUE(context);
  const char kUsage[] =
      R"({"ok":false,"error":"swipe-app <bundle> <x,y,w,h> <dx> <dy> [<x,y>]"})";
  for (const char* line : {
           "swipe-app com.example.browser 0,0,390,844 0",
           "swipe-app com.example.browser 0,0,390,844 0 1 2,2 extra",
           "swipe-app com.example.browser 0,0,390 0 1",
           "swipe-app com.example.browser 0,0,390,844 0 nan",
           "swipe-app com.example.browser 0,0,390,844 0 inf",
           "swipe-app com.example.browser 0,0,390,844 -inf 0",
           "swipe-app com.example.browser 0,0,390,844 0 1x",
           "swipe-app com.example.browser 0,0,390,844 0 1e999",
           "swipe-app com.example.browser 0,0,390,844 0 10 5",
           "swipe-app com.example.browser 0,0,390,844 0 10 nan,5",
           "swipe-app com.example.browser 0,0,390,844 0 10 inf,-inf",
           "swipe-app com.example.browser 0,0,390,844 0 10 1e999,5",
           "swipe-app com.example.browser nan,0,390,844 0 10",
           "swipe-app com.example.browser 0,0,390,1e999 0 10",
           "swipe-app , 0,0,390,844 0 10",
       }) {
    SCOPED_TRACE(line);
    EXPECT_REPLY(command::answer(*context, line, swipeApp), kUsage);
  }
  EXPECT_TRUE(drags(*context).empty());

  const char kNoPage[] =
      R"({"ok":false,"error":"no web page inside the window"})";
  EXPECT_REPLY(
      command::answer(*context, "swipe-app com.example.plain 0,0,390,844 0 0",
                      swipeApp),
      kNoPage);
  EXPECT_REPLY(
      command::answer(
          *context, "swipe-app com.example.browser 0,0,390,100 0 10", swipeApp),
      kNoPage);
  EXPECT_REPLY(
      command::answer(
          *context, "swipe-app com.example.browser 0,0,390,844 -0 0", swipeApp),
      R"({"ok":true,"moved":false,"drags":0})");
  // A second app with a page counts only in the foreground (both are here).
  EXPECT_REPLY(
      command::answer(*context,
                      "swipe-app  com.example.plain,com.example.browser  "
                      "0,0,390,844 0 0",
                      swipeApp),
      R"({"ok":true,"moved":false,"drags":0})");
  EXPECT_TRUE(drags(*context).empty());
}

}  // namespace
}  // namespace pelmot::gestures
