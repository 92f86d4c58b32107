/*
 * Turns scene JSON into simulated devices and checks both outcomes: an error that names the scene
 * and the path of the value at fault, or a device whose snapshots show the nodes described. Two
 * tables of bad scenes run through one parameterized test that compares the whole message, so
 * rewording an error of the loader means changing the rows here. The tests after them cover what a
 * row cannot show: frames that move as a page is dragged, nodes appended after loading, a sweep
 * over the values of the demo scene, and the defaults of a sparse scene.
 */
#include "platform/sim/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "platform/text.h"
#include "tests/support/snapshots.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

// One row of the tables below. The scene and the message are strings rather than literals because
// some rows build them at run time, such as the one from nested(250) with its path of 200 steps.
struct BadScene {
  const char* what;
  std::string scene;
  std::string message;  // the whole error after "<test scene>: "
};

// Holds no state of its own. Both tables instantiate this one suite, so their prefixes, Scenes and
// ScreenPositions, have to differ.
class BadSceneTest : public ::testing::TestWithParam<BadScene> {};

// Equality rather than a search for a part of the text: a row fixes the path, the expectation and
// the way the wrong value is shown, and a second complaint added to the message would fail it.
TEST_P(BadSceneTest, NamesFilePathAndExpectation) {
  // The third argument is only the name that errors start with; the scene itself comes from the
  // text, and no file is opened under that name.
  auto device = SimDevice::fromJson(GetParam().scene, ".", "<test scene>",
                                    ClockMode::kVirtual);
  // Stops here when a scene loads after all, since there is then no error to read.
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message, "<test scene>: " + GetParam().message);
}

// Builds a scene with one button below `depth` nodes, each the only child of the one above. The
// opening and closing texts grow in step, which keeps the JSON balanced. With a depth of 2 the
// button is at /apps/0/tree/0/children/0/children/0.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += R"({"type": "other", "children": [)";
    close += "]}";
  }
  return R"({"apps": [{"bundle": "a", "tree": [)" + open +
         R"({"type": "button"})" + close + "]}]}";
}

// Indexes in the paths count from 0, so /apps/1/tree/0/children/2 is the third child of the first
// node of the second app. A fault of the scene as a whole, such as missing "apps", has no path. In
// a path "~" is written ~0 and "/" is written ~1, which turns the key a/b~ into /a~1b~0. A "go" is
// checked against the app its node will be in: in the row with two "show" actions the first names
// the app "a", which has the screen, and the second stays in "b", which has not, so the error
// points to on_tap/1.
INSTANTIATE_TEST_SUITE_P(
    Scenes, BadSceneTest,
    ::testing::Values(
        BadScene{"misspelt type",
                 R"({"apps": [{"bundle": "a"}, {"bundle": "b", "tree": [
                   {"type": "other", "children": [
                     {"type": "button"}, {"type": "link"},
                     {"type": "buton"}]}]}]})",
                 "/apps/1/tree/0/children/2/type: expected a known element "
                 "type name or a number 1 to 82, got \"buton\""},
        BadScene{"type number out of range",
                 R"({"apps": [{"bundle": "a", "tree": [{"type": 83}]}]})",
                 "/apps/0/tree/0/type: expected a known element type name or "
                 "a number 1 to 82, got 83"},
        // The parser alone would let the last of two equal keys win.
        BadScene{"a key given twice",
                 R"({"apps": [{"bundle": "a", "bundle": "b"}]})",
                 "/apps/0/bundle: given twice"},
        BadScene{"a key given twice deep in a tree, after other lists",
                 R"({"languages": ["en", "de"], "screen": [390, 844],
                   "apps": [{"bundle": "a"}, {"bundle": "b", "tree": [
                   {"type": "other", "frame": [0, 0, 1, 1], "children": [
                     {"type": "button", "on_tap": [{"dismiss": true}]},
                     {"type": "link"},
                     {"type": "button", "label": "x", "type": "link"}]}]}]})",
                 "/apps/1/tree/0/children/2/type: given twice"},
        BadScene{"a key given twice in an action",
                 R"({"apps": [{"bundle": "a", "tree": [{"type": "button",
                   "on_tap": [{"set": "i", "label": "1", "label": "2"}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/label: given twice"},
        BadScene{"a top-level key given twice, its path escaped",
                 R"({"apps": [], "a/b~": 1, "a/b~": 2})",
                 "/a~1b~0: given twice"},
        BadScene{"equal keys in different objects are fine, a twice is not",
                 R"({"apps": [{"bundle": "a", "keyboard": {"height": 1}},
                   {"bundle": "b", "keyboard": {"height": 2, "height": 3}}]})",
                 "/apps/1/keyboard/height: given twice"},
        BadScene{"no type", R"({"apps": [{"bundle": "a", "tree": [{}]}]})",
                 "/apps/0/tree/0: a node needs a \"type\""},
        BadScene{"no apps", R"({"screen": [390, 844]})",
                 "a scene needs \"apps\", the list of installed apps"},
        BadScene{"not an object", R"([1, 2])",
                 "expected an object, got a list of 2 items"},
        BadScene{"unknown top-level key", R"({"apps": [], "scren": [1, 2]})",
                 "/scren: unknown key \"scren\""},
        BadScene{"unknown node key",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "lable": "OK"}]}]})",
                 "/apps/0/tree/0/lable: unknown key \"lable\""},
        BadScene{"duplicate bundle",
                 R"({"apps": [{"bundle": "a"}, {"bundle": "a"}]})",
                 "/apps/1/bundle: the bundle \"a\" is listed twice"},
        BadScene{"no bundle", R"({"apps": [{"name": "A"}]})",
                 "/apps/0: an app needs a \"bundle\""},
        BadScene{"short frame",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "frame": [0, 0, 10]}]}]})",
                 "/apps/0/tree/0/frame: expected [x, y, width, height] with "
                 "width and height not negative, got a list of 3 items"},
        BadScene{"negative width",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "frame": [0, 0, -1, 10]}]}]})",
                 "/apps/0/tree/0/frame: expected [x, y, width, height] with "
                 "width and height not negative, got a list of 4 items"},
        BadScene{"negative height",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "frame": [0, 0, 10, -1]}]}]})",
                 "/apps/0/tree/0/frame: expected [x, y, width, height] with "
                 "width and height not negative, got a list of 4 items"},
        BadScene{"state out of range",
                 R"({"apps": [{"bundle": "a", "state": 5}]})",
                 "/apps/0/state: expected an integer from 0 to 4, got 5"},
        BadScene{"bad fault switch",
                 R"({"apps": [{"bundle": "a", "snapshot_fails": "yes"}]})",
                 "/apps/0/snapshot_fails: expected true, false or a number of "
                 "snapshots, got \"yes\""},
        BadScene{"negative delay",
                 R"({"apps": [{"bundle": "a", "snapshot_delay": -1}]})",
                 "/apps/0/snapshot_delay: expected a number of seconds from 0 "
                 "to 10000000, got -1"},
        BadScene{"unknown action",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "on_tap": [{"dismis": true}]}]}]})",
                 "/apps/0/tree/0/on_tap/0: expected an action with one of "
                 "\"dismiss\", \"remove\", \"show\", \"set\", \"state\" or "
                 "\"go\", got an object"},
        BadScene{"go to a screen the app does not have",
                 R"({"apps": [{"bundle": "a", "screens": {"code": []},
                   "tree": [{"type": "button", "on_tap": [
                     {"go": "home"}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/go: the app \"a\" has no screen "
                 "\"home\""},
        BadScene{"go from a screen to one of another app",
                 R"({"apps": [{"bundle": "a", "screens": {"code": [
                   {"type": "button", "on_tap": [
                     {"go": "code", "app": "b"}]}]}},
                   {"bundle": "b"}]})",
                 "/apps/0/screens/code/0/on_tap/0/go: the app \"b\" has no "
                 "screen \"code\""},
        BadScene{"go inside a shown node acts in the app it is shown in",
                 R"({"apps": [{"bundle": "a", "screens": {"code": []}},
                   {"bundle": "b", "tree": [{"type": "button", "on_tap": [
                     {"show": {"type": "button", "on_tap": [{"go": "code"}]},
                      "app": "a"},
                     {"show": {"type": "button", "on_tap": [
                       {"go": "code"}]}}]}]}]})",
                 "/apps/1/tree/0/on_tap/1/show/on_tap/0/go: the app \"b\" "
                 "has no screen \"code\""},
        BadScene{"a screen named main",
                 R"({"apps": [{"bundle": "a", "screens": {"main": []}}]})",
                 "/apps/0/screens/main: \"main\" is the app's \"tree\", not "
                 "one of its screens"},
        BadScene{"a screen named twice",
                 R"({"apps": [{"bundle": "a", "screens": {"code": [],
                   "code": []}}]})",
                 "/apps/0/screens/code: given twice"},
        BadScene{"a screen without a name",
                 R"({"apps": [{"bundle": "a", "screens": {"": []}}]})",
                 "/apps/0/screens/: a screen needs a name"},
        BadScene{"a screen that is no list of nodes",
                 R"({"apps": [{"bundle": "a", "screens": {"code": {}}}]})",
                 "/apps/0/screens/code: expected a list of nodes, got an "
                 "object"},
        BadScene{"a bad node in a screen",
                 R"({"apps": [{"bundle": "a", "screens": {"code": [
                   {"type": "buton"}]}}]})",
                 "/apps/0/screens/code/0/type: expected a known element type "
                 "name or a number 1 to 82, got \"buton\""},
        BadScene{"a go with a delay out of range",
                 R"({"apps": [{"bundle": "a", "tree": [{"type": "button",
                   "on_tap": [{"go": "main", "delay": -1}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/delay: expected a number of seconds "
                 "from 0 to 10000000, got -1"},
        BadScene{"a go with an unknown key",
                 R"({"apps": [{"bundle": "a", "tree": [{"type": "button",
                   "on_tap": [{"go": "main", "fersh": true}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/fersh: unknown key \"fersh\""},
        BadScene{"a go without a screen name",
                 R"({"apps": [{"bundle": "a", "tree": [{"type": "button",
                   "on_tap": [{"go": ""}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/go: expected a screen name, got "
                 "\"\""},
        BadScene{"bad node inside a show action",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "on_tap": [
                     {"show": {"type": "sheet", "children": [
                       {"type": "nope"}]}}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/show/children/0/type: expected a "
                 "known element type name or a number 1 to 82, got \"nope\""},
        BadScene{"set without a change",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "on_tap": [{"set": "x"}]}]}]})",
                 "/apps/0/tree/0/on_tap/0: a \"set\" action needs \"label\" "
                 "or \"value\""},
        BadScene{"keyboard typo",
                 R"({"apps": [{"bundle": "a", "keyboard": {"hieght": 200}}]})",
                 "/apps/0/keyboard/hieght: unknown key \"hieght\""},
        BadScene{"nesting too deep", nested(250),
                 "/apps/0/tree/0" +
                     [] {
                       // The node at /apps/0/tree/0 is level 1, so 200 steps below it is level
                       // 201, the first one too deep. The scene goes on to 250, and the error
                       // still names the first node past the limit.
                       std::string p;
                       for (int i = 0; i < 200; ++i) p += "/children/0";
                       return p;
                     }() +
                     ": nodes nest deeper than 200 levels"}),
    ::pelmot::testing::NamedByWhat());

// A scene with one web view: its frame, offset and page size, and a child's
// frame in page coordinates.
std::string pageScene(const std::string& webView, const std::string& child) {
  // `webView` is spliced into the node's object after its type, so it is a run of keys and values
  // without braces, while `child` is a complete list of four numbers. The web view is at
  // /apps/0/tree/0 and its link at /apps/0/tree/0/children/0, the paths that the rows expect.
  return R"({"apps": [{"bundle": "a", "tree": [{"type": "webView", )" +
         webView + R"(, "children": [{"type": "link", "frame": )" + child +
         "}]}]}]}";
}

// The shared end of the messages below; the words before it tell which sum went wrong. A double
// ends near 1.8e308, so 1e308 is finite and 1e308 + 1e308 is not. A page's origin is the web
// view's position minus its offset: a frame at 1e308 with an offset of -1e308 would put it at
// 2e308. A child then adds its page coordinates to that origin, and its size on top.
constexpr char kNotFinite[] = "a screen position that is not finite";

// Values each finite on its own, whose sums on the way to the screen are
// not: the device would report frames at infinity.
INSTANTIATE_TEST_SUITE_P(
    ScreenPositions, BadSceneTest,
    ::testing::Values(
        BadScene{"web view far right scrolled far left",
                 pageScene(R"("frame": [1e308, 0, 100, 100],
                              "offset": [-1e308, 0])",
                           "[0, 0, 10, 10]"),
                 "/apps/0/tree/0/offset: the offset moves the page to " +
                     std::string(kNotFinite)},
        BadScene{"web view far down scrolled far up",
                 pageScene(R"("frame": [0, 1e308, 100, 100],
                              "offset": [0, -1e308])",
                           "[0, 0, 10, 10]"),
                 "/apps/0/tree/0/offset: the offset moves the page to " +
                     std::string(kNotFinite)},
        BadScene{"right edge of a frame",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "frame": [1e308, 0, 1e308, 10]}]}]})",
                 "/apps/0/tree/0/frame: the frame reaches " +
                     std::string(kNotFinite)},
        BadScene{"bottom edge of a frame in a second app",
                 R"({"apps": [{"bundle": "a"}, {"bundle": "b", "tree": [
                   {"type": "other", "children": [
                     {"type": "button",
                      "frame": [0, 1.5e308, 10, 1e308]}]}]}]})",
                 "/apps/1/tree/0/children/0/frame: the frame reaches " +
                     std::string(kNotFinite)},
        BadScene{
            "page coordinates plus the page's origin",
            pageScene(R"("frame": [1e308, 0, 100, 100])", "[1e308, 0, 10, 10]"),
            "/apps/0/tree/0/children/0/frame: moved by its web view's "
            "page, the frame reaches " +
                std::string(kNotFinite)},
        BadScene{"page coordinates minus a negative offset",
                 pageScene(R"("frame": [0, 0, 100, 100],
                              "offset": [-1e308, 0])",
                           "[1e308, 0, 10, 10]"),
                 "/apps/0/tree/0/children/0/frame: moved by its web view's "
                 "page, the frame reaches " +
                     std::string(kNotFinite)},
        BadScene{"page coordinates plus a size",
                 pageScene(R"("frame": [1e307, 0, 100, 100])",
                           "[1e308, 0, 1e308, 10]"),
                 "/apps/0/tree/0/children/0/frame: moved by its web view's "
                 "page, the frame reaches " +
                     std::string(kNotFinite)},
        BadScene{"page size past the screen's reach",
                 pageScene(R"("frame": [1e308, 0, 10, 10],
                              "content": [1e308, 10])",
                           "[0, 0, 10, 10]"),
                 "/apps/0/tree/0/content: the page's size takes it to " +
                     std::string(kNotFinite)},
        // Fine as loaded; scrolled to its end, the page's origin is -2e308.
        BadScene{"page scrolled to its end",
                 pageScene(R"("frame": [-1e308, 0, 100, 100],
                              "content": [1e308, 100])",
                           "[0, 0, 10, 10]"),
                 "/apps/0/tree/0/content: scrolled to an end, the page "
                 "reaches " +
                     std::string(kNotFinite)},
        BadScene{"a web view nested in a page scrolls with it",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "webView", "frame": [1e308, 0, 100, 100],
                    "children": [{"type": "webView", "frame": [0, 0, 50, 50],
                      "children": [{"type": "link",
                                    "frame": [1e308, 0, 10, 10]}]}]}]}]})",
                 "/apps/0/tree/0/children/0/children/0/frame: moved by its "
                 "web view's page, the frame reaches " +
                     std::string(kNotFinite)},
        BadScene{"the node of a show action",
                 R"({"apps": [{"bundle": "a", "tree": [
                   {"type": "button", "on_tap": [{"show": {"type": "sheet",
                     "children": [{"type": "button",
                                   "frame": [1e308, 0, 1e308, 1]}]}}]}]}]})",
                 "/apps/0/tree/0/on_tap/0/show/children/0/frame: the frame "
                 "reaches " +
                     std::string(kNotFinite)},
        BadScene{"a show action into a page of another app",
                 R"({"apps": [
                   {"bundle": "a", "tree": [{"type": "button", "on_tap": [
                     {"show": {"type": "link", "frame": [1e308, 0, 1, 1]},
                      "into": "page", "app": "b"}]}]},
                   {"bundle": "b", "tree": [
                     {"type": "webView", "identifier": "page",
                      "frame": [1e308, 0, 100, 100]}]}]})",
                 "/apps/0/tree/0/on_tap/0/show/frame: moved by its web "
                 "view's page, the frame reaches " +
                     std::string(kNotFinite)}),
    ::pelmot::testing::NamedByWhat());

// Walks the whole tree below a snapshot. The far edges are tested as well as the corner, because a
// finite x and a finite width can still add up to infinity; a NaN fails too.
bool allFramesFinite(const Snapshot& snapshot) {
  const Rect& f = snapshot.frame;
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.maxX()) ||
      !std::isfinite(f.maxY())) {
    return false;
  }
  for (const auto& child : snapshot.children) {
    if (!allFramesFinite(child)) return false;
  }
  return true;
}

// Big but finite: sums stay below the largest double, a nested web view's
// own offset moves nothing, and scrolling to either end keeps every frame
// finite.
TEST(ScreenPositions, BigButFiniteValuesLoadAndStayFinite) {
  // The button's far edges come to 1e308 + 7e307 = 1.7e308, just under the largest double. The
  // outer page begins at 0 - (-1e307) = 1e307, and its content of 5e307 leaves room to scroll
  // without a sum getting near the limit.
  auto device = testing::deviceFor(R"({"apps": [{"bundle": "a", "tree": [
    {"type": "button", "frame": [1e308, 1e308, 7e307, 7e307]},
    {"type": "webView", "identifier": "page", "frame": [0, 0, 390, 844],
     "offset": [-1e307, -1e307], "content": [5e307, 5e307], "children": [
       {"type": "link", "label": "far", "frame": [1e307, 1e307, 1e307, 1e307]},
       {"type": "webView", "offset": [-1e308, -1e308],
        "frame": [0, 0, 100, 100], "children": [
          {"type": "link", "label": "nested", "frame": [0, 0, 10, 10]}]}]}]}]})");
  ASSERT_TRUE(device);
  auto app = device->application("a");
  auto snapshot = app->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_TRUE(allFramesFinite(*snapshot));
  // The inner web view is at 0 in the page, and the page begins at 1e307, so the link lands there.
  // Had the inner offset of -1e308 counted as well, x would be 1.1e308, which is finite too; only
  // this exact comparison tells the two apart.
  EXPECT_EQ(testing::byLabel(*snapshot, "nested")->frame,
            (Rect{1e307, 1e307, 10, 10}));
  // Drags aimed far past the screen: the finger stops at the edge, 100
  // points on, and the page moves by that much, which at this size leaves
  // every frame where it was and finite.
  auto origin = app->coordinateWithNormalizedOffset({0, 0});
  // Drags diagonally from a point inside the page by `distance` in both directions and returns the
  // x of the link "far" afterwards. The press and the final hold last 0 seconds, and the huge
  // velocity keeps the time for such a distance short: 1e308 points at 1e300 a second would
  // otherwise be far longer.
  auto dragBy = [&](double distance) {
    origin->coordinateWithOffset({100, 100})
        ->pressForDurationThenDragToCoordinate(
            0, *origin->coordinateWithOffset({100 + distance, 100 + distance}),
            1e300, 0);
    auto scrolled = app->snapshot();
    // The ASSERT macros return without a value, which a lambda that returns a number cannot do, so
    // the failure is recorded by hand. The 0.0 has to be a double, as the return type is deduced
    // and must agree with the frame's x below.
    if (!scrolled.ok()) {
      ADD_FAILURE() << scrolled.error().message;
      return 0.0;
    }
    EXPECT_TRUE(allFramesFinite(*scrolled));
    return testing::byLabel(*scrolled, "far")->frame.x;
  };
  // Neighbouring doubles near 1e307 are far more than 100 apart, so 1e307 - 100 rounds back to
  // 1e307 and both lines expect the same number. The second drag starts from where the first left
  // the page.
  EXPECT_EQ(dragBy(-1e308), 1e307 - 100);
  EXPECT_EQ(dragBy(1e308), 1e307);
}

// Where a node lands is known for sure only when it is appended: a web view
// shown later takes what is shown into it, and nodes added by tests land
// under the parent they name.
TEST(ScreenPositions, NodesAppendedLaterAreCheckedWhereTheyLand) {
  // Neither "show" is wrong when the scene is loaded: the tree has no web view called "page" yet,
  // and the link at 1e308 with a width of 10 is finite by itself. Only once the first button has
  // put the page at 1e308 does the link's place become 1e308 + 1e308.
  auto device = testing::deviceFor(R"({"apps": [{"bundle": "a", "tree": [
    {"type": "button", "label": "page", "frame": [0, 0, 100, 100],
     "on_tap": [{"show": {"type": "webView", "identifier": "page",
                          "frame": [1e308, 0, 100, 100]}}]},
    {"type": "button", "label": "link", "frame": [0, 100, 100, 100],
     "on_tap": [{"show": {"type": "link", "label": "far",
                          "frame": [1e308, 0, 10, 10]}, "into": "page"},
                {"set": "status", "label": "tapped"}]},
    {"type": "staticText", "identifier": "status"}]}]})");
  ASSERT_TRUE(device);
  std::vector<std::string> hooked;
  // A tap hands back no result here, so the hook is how the test learns that one of its actions
  // failed.
  device->setIssueHook([&](const std::string& d) { hooked.push_back(d); });
  auto app = device->application("a");
  // The order matters: the first tap, at y 50, lands on the button that creates the page, and the
  // second, at y 150, on the one that shows the link into it. The new page lies at x 1e308, so it
  // does not cover the second button.
  testing::tapAt(*app, 50, 50);
  testing::tapAt(*app, 50, 150);
  // The path is just /frame, counted from the node being shown, because the check happens as the
  // node is appended and no longer knows the scene's text.
  const std::string expected =
      "Cannot show the node of a \"show\" action: /frame: moved by its web "
      "view's page, the frame reaches " +
      std::string(kNotFinite);
  // Comparing the whole list also shows that the failure is reported once and that the first tap
  // reports nothing.
  EXPECT_EQ(hooked, std::vector<std::string>{expected});
  auto snapshot = app->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_TRUE(allFramesFinite(*snapshot));
  // The refused link is left out of the tree altogether, rather than added with a changed frame.
  EXPECT_FALSE(testing::byLabel(*snapshot, "far"));
  // The tap's other actions still run.
  EXPECT_TRUE(testing::byLabel(*snapshot, "tapped"));

  // The same link, now added directly by a test. The error comes back in the result, and it starts
  // with "node: " because no action is involved.
  auto added = device->addNode(
      "a", "page", {{"type", "link"}, {"frame", {1e308, 0, 10, 10}}});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message,
            "node: /frame: moved by its web view's page, the frame reaches " +
                std::string(kNotFinite));
  // Performing the action directly gives the very text that the tap sent to the hook, but as a
  // returned error.
  auto performed = device->perform(
      "a", {{"show", {{"type", "link"}, {"frame", {1e308, 0, 10, 10}}}},
            {"into", "page"}});
  ASSERT_FALSE(performed.ok());
  EXPECT_EQ(performed.error().message, expected);
  // The check looks at the sum and not at the size of the number: -1e308 in page coordinates plus
  // the page's 1e308 is 0, so this link is accepted.
  EXPECT_OK(device->addNode(
      "a", "page", {{"type", "link"}, {"frame", {-1e308, 0, 10, 10}}}));
  EXPECT_TRUE(allFramesFinite(*app->snapshot()));
}

// Every value of the demo scene replaced in turn by a value of another kind
// (taken in turn from a list, to keep the test fast):
// each variant either loads or gives an error that names the scene and
// the path of the value; none crashes or throws.
TEST(SceneLoading, EveryWrongValueIsReportedAtItsPath) {
  std::ifstream in(PELMOT_SOURCE_DIR "/scenes/demo.json");
  const nlohmann::json demo = nlohmann::json::parse(in);
  // Flattening gives one entry for each value that holds no others, under its JSON pointer. The
  // pointers serve twice: to place the replacement and to judge the path in the error.
  const nlohmann::json flat = demo.flatten();
  // The list is used in a circle: the first value becomes null, the eighth true and the ninth null
  // again. Each place in the scene thus meets one replacement, and a value added to the demo scene
  // shifts the pairs after it.
  const std::vector<nlohmann::json> replacements = {nullptr,
                                                    "x",
                                                    -1,
                                                    1e308,
                                                    0.5,
                                                    nlohmann::json::array(),
                                                    nlohmann::json::object(),
                                                    true};
  int loaded = 0, refused = 0;
  std::size_t turn = 0;
  for (const auto& item : flat.items()) {
    const std::string& pointer = item.key();
    const auto& replacement = replacements[turn++ % replacements.size()];
    // A fresh copy for each turn keeps the scene to one wrong value, so the error can only be
    // about that one.
    nlohmann::json variant = demo;
    variant[nlohmann::json::json_pointer(pointer)] = replacement;
    auto device = SimDevice::fromJson(variant.dump(), ".", "demo.json",
                                      ClockMode::kVirtual);
    // Loading is a fair outcome, as the replacement may happen to fit the key, such as "x" for a
    // label.
    if (device.ok()) {
      ++loaded;
      continue;
    }
    ++refused;
    const std::string& message = device.error().message;
    // Has to hold before the path is cut out below: "demo.json: " is 11 characters long, so the
    // path starts at index 11 and runs to the next ": ".
    ASSERT_EQ(message.rfind("demo.json: /", 0), 0u)
        << pointer << ": " << message;
    // The path named is the replaced value or one that holds it.
    const std::string path = message.substr(11, message.find(": ", 11) - 11);
    // Tests that `path` is a prefix of `pointer`. A bad number at /apps/0/tree/0/frame/2, for
    // example, may be reported at /apps/0/tree/0/frame, since a frame is judged as a whole.
    EXPECT_EQ(pointer.rfind(path, 0), 0u) << pointer << ": " << message;
  }
  // Lower limits rather than exact counts, so that the demo scene can change. They fail if the
  // sweep covers next to nothing, or if the loader takes or refuses nearly everything.
  EXPECT_GT(refused, 200);
  EXPECT_GT(loaded, 50);  // texts and numbers where any such value will do
}

// The texts are a list closed by the wrong bracket, nothing at all, bytes that are not UTF-8, and
// a list that breaks off. Only the start of the message is compared, because the rest is the JSON
// parser's own wording.
TEST(SceneLoading, MalformedJsonGivesParseErrorWithName) {
  for (const std::string text :
       {R"({"apps": [})", "", "\xff\xfe", "{\"apps\": [1"}) {
    auto device =
        SimDevice::fromJson(text, ".", "shop.json", ClockMode::kVirtual);
    ASSERT_FALSE(device.ok()) << text;
    EXPECT_EQ(device.error().message.rfind("shop.json: not valid JSON: ", 0),
              0u)
        << device.error().message;
  }
}

// The byte 0xff occurs nowhere in valid UTF-8, and the parser's message can quote the text it
// stopped at. The error handed on must not carry that byte raw.
TEST(SceneLoading, ParseErrorsAreValidUtf8) {
  auto device = SimDevice::fromJson("{\"apps\": [\"\xff\"]}", ".", "x.json",
                                    ClockMode::kVirtual);
  ASSERT_FALSE(device.ok());
  EXPECT_TRUE(isValidUtf8(device.error().message)) << device.error().message;
}

TEST(SceneLoading, AShownValueIsCutAtACharacterBoundary) {
  // 55 bytes of x after the opening quote put the 57-byte cut inside an é.
  for (const std::string tail : {"ééééé", "e\u0301e\u0301e\u0301", "😀😀"}) {
    SCOPED_TRACE(tail);
    // The value is shown with its opening quote, so the quote and the 55 letters fill 56 bytes and
    // leave room for one. An é takes two bytes and an emoji four, so a cut at 57 would leave half
    // a character. The plain e of the second tail fits in that byte, and its accent comes after
    // the cut.
    const std::string scene =
        R"({"apps":")" + std::string(55, 'x') + tail + R"("})";
    auto device =
        SimDevice::fromJson(scene, ".", "x.json", ClockMode::kVirtual);
    ASSERT_FALSE(device.ok());
    const std::string& message = device.error().message;
    EXPECT_TRUE(isValidUtf8(message)) << message;
    // Compares only as far as the letters, the part that the three tails have in common; what
    // follows depends on where each cut falls.
    EXPECT_EQ(message.rfind("x.json: /apps: expected a list of apps, got \"" +
                                std::string(55, 'x'),
                            0),
              0u)
        << message;
    // The dots mark a shortened value and stand at the very end, with no closing quote after them.
    EXPECT_EQ(message.substr(message.size() - 3), "...");
  }
}

// With fromFile the path itself is the name that errors start with. For the missing file just that
// start is compared; for the directory, whose wording does not come from the system, the whole
// message is.
TEST(SceneLoading, MissingFileOrDirectoryNamesIt) {
  auto device = SimDevice::fromFile("/nonexistent/scene.json");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message.rfind("/nonexistent/scene.json: ", 0), 0u);
  auto directory = SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message,
            PELMOT_SOURCE_DIR "/scenes: is a directory, not a scene file");
}

// The key "$schema" is let through, although other unknown keys at the top level, such as "scren"
// in the table above, are refused.
TEST(SceneLoading, DefaultsAndSchemaKey) {
  auto device = testing::deviceFor(
      R"({"$schema": "scene.schema.json", "apps": [{"bundle": "com.x"}]})");
  ASSERT_TRUE(device);
  // The scene gives neither languages, system root nor screen, so these three lines fix the
  // defaults: English, no root, and 390 by 844 points.
  EXPECT_EQ(device->preferredLanguages(), std::vector<std::string>{"en"});
  EXPECT_FALSE(device->defaultSystemRoot());
  EXPECT_EQ(device->screen(), (Rect{0, 0, 390, 844}));
  // A springboard is added under the listed apps.
  EXPECT_EQ(device->bundles(),
            (std::vector<std::string>{"com.apple.springboard", "com.x"}));
  auto app = device->application("com.x");
  // An app that lists no state counts as running in the foreground, which is why its snapshot can
  // be taken without launching it first.
  EXPECT_EQ(app->state(), AppState::kRunningForeground);
  auto snapshot = app->snapshot();
  ASSERT_OK(snapshot);
  // The root of a snapshot is the app itself, not its first node. Without a name it is labelled
  // with its bundle, it fills the screen, and an app without a tree simply has no children.
  EXPECT_EQ(snapshot->elementType, ElementType::kApplication);
  EXPECT_EQ(snapshot->label, "com.x");
  EXPECT_EQ(snapshot->frame, (Rect{0, 0, 390, 844}));
  EXPECT_TRUE(snapshot->children.empty());
}

// The opposite of the defaults: the scene sets its own screen, languages, root and app name. Its
// nodes show that a type may be a number, 9 being the same as "button", and that values need not
// be texts.
TEST(SceneLoading, TypeNumbersValuesAndSystemRoot) {
  auto device = SimDevice::fromJson(
      R"({"screen": [320, 568], "languages": ["de-DE", "en"],
          "system_root": "root",
          "apps": [{"bundle": "com.x", "name": "X", "tree": [
            {"type": 9, "label": "Go", "value": true},
            {"type": "staticText", "value": 2.5, "placeholder": "p"}]}]})",
      "/scenes/dir", "<test scene>", ClockMode::kVirtual);
  ASSERT_OK(device);
  EXPECT_EQ((*device)->preferredLanguages(),
            (std::vector<std::string>{"de-DE", "en"}));
  // A relative root is joined to the directory passed as the second argument, so "root" becomes
  // /scenes/dir/root. Neither has to exist for the scene to load.
  EXPECT_EQ((*device)->defaultSystemRoot(), "/scenes/dir/root");
  auto snapshot = (*device)->application("com.x")->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->label, "X");
  EXPECT_EQ(snapshot->frame, (Rect{0, 0, 320, 568}));
  // Fatal, because the lines below index the children.
  ASSERT_EQ(snapshot->children.size(), 2u);
  EXPECT_EQ(snapshot->children[0].elementType, ElementType::kButton);
  // A true in the scene arrives as the number 1.0, not as a text or a separate kind of value.
  EXPECT_EQ(snapshot->children[0].value, NodeValue(1.0));
  EXPECT_EQ(snapshot->children[1].value, NodeValue(2.5));
  EXPECT_EQ(snapshot->children[1].placeholderValue, "p");
  // A placeholder that the scene leaves out stays unset, which is different from an empty one.
  EXPECT_FALSE(snapshot->children[0].placeholderValue);
}

// Ties the demo scene to what it is expected to hold: the buttons of the springboard's alert, the
// three identifiers of the shop and a long page in the browser. Renaming any of these in the scene
// file breaks this test.
TEST(SceneLoading, DemoSceneLoads) {
  auto device = SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes/demo.json",
                                    ClockMode::kVirtual);
  ASSERT_OK(device);
  EXPECT_EQ((*device)->preferredLanguages(), std::vector<std::string>{"en"});
  // For a scene read from a file, the root comes out below the directory of that file, here
  // scenes, and not below the working directory.
  EXPECT_EQ((*device)->defaultSystemRoot(),
            std::string(PELMOT_SOURCE_DIR) + "/scenes/root");
  auto springboard = (*device)->application("com.apple.springboard");
  // The count covers only what lies inside the first alert, so buttons elsewhere on the
  // springboard do not change it.
  EXPECT_EQ(springboard->alerts()
                ->firstMatch()
                ->descendantsMatchingType(ElementType::kButton)
                ->count(),
            2u);
  auto shop = (*device)->application("com.example.shop");
  auto snapshot = shop->snapshot();
  ASSERT_OK(snapshot);
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "email"));
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "password"));
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "signIn"));
  auto browser = (*device)->application("com.example.browser")->snapshot();
  ASSERT_OK(browser);
  // The pointer is used while `browser`, the snapshot it was found in, is still alive. It is null
  // when nothing of that type is found, so it is checked before its children are read.
  const Snapshot* page = testing::byType(*browser, ElementType::kWebView);
  ASSERT_TRUE(page);
  // A lower limit only, which leaves the page free to gain or lose a few nodes.
  EXPECT_GT(page->children.size(), 10u);
}

}  // namespace
}  // namespace pelmot::platform::sim
