// Pictures of the simulated screen, read back as XML and compared with the
// device's own snapshots.
#include "picture/sim/scene_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/canvas.h"
#include "platform/element_types.h"
#include "tests/picture/xml_check.h"
#include "tests/support/test_support.h"

namespace pelmot::picture::sim {
namespace {

using platform::Rect;
using platform::Snapshot;
using testing::all;
using testing::childRect;
using testing::rectOf;
using testing::titleOf;
using testing::XmlNode;
using testing::XmlReader;

// Renders the device and parses the result with the strict reader. A parse failure is recorded
// here, with the reader's message and the whole SVG, but as a non-fatal one: the caller gets an
// empty optional and must ASSERT_TRUE it before dereferencing.
std::optional<XmlNode> pictureOf(platform::sim::SimDevice& device) {
  const std::string svg = scenePicture(device);
  XmlReader reader(svg);
  auto root = reader.read();
  if (!root) ADD_FAILURE() << reader.error() << "\n" << svg;
  return root;
}

// The drawn nodes in document order: each one's box and tooltip.
struct Drawn {
  Rect box;
  std::string tip;
  // Points into the tree given to nodesOf, so a Drawn must not be used after that root is
  // destroyed or assigned anew.
  const XmlNode* node;
};
// Walks the tree in pre-order, so a container's entry comes before those of the nodes nested in
// it, and a position in the result can be matched with a snapshot's pre-order list.
std::vector<Drawn> nodesOf(const XmlNode& root) {
  std::vector<Drawn> out;
  for (const XmlNode* g : all(root, [](const XmlNode& n) {
         return n.tag == "g" && n.hasClass("node");
       })) {
    const XmlNode* box = childRect(*g, "box");
    if (box == nullptr) {
      ADD_FAILURE() << "a node without a box: " << titleOf(*g);
      continue;
    }
    out.push_back({rectOf(*box), titleOf(*g), g});
  }
  return out;
}

void preorder(const Snapshot& node, std::vector<const Snapshot*>& out) {
  out.push_back(&node);
  for (const auto& child : node.children) preorder(child, out);
}

// The snapshot nodes of an app below its root, in pre-order.
std::vector<Snapshot> nodesBelowRoot(platform::sim::SimDevice& device,
                                     const std::string& bundle,
                                     std::vector<const Snapshot*>& out) {
  // The caller has to hold on to the returned vector even if it never reads it: it owns the
  // snapshot that the pointers in out refer to. After a failed snapshot it is empty and out is
  // unchanged.
  auto snapshot = device.application(bundle)->snapshot();
  EXPECT_OK(snapshot);
  std::vector<Snapshot> keep;
  if (!snapshot.ok()) return keep;
  // Moved into place before the walk, so the pointers are taken from the tree that is kept and not
  // from the one left behind in snapshot.
  keep.push_back(std::move(*snapshot));
  for (const auto& child : keep.back().children) preorder(child, out);
  return keep;
}

// Three apps listed from bottom to top. The first and last give no state and count as foreground;
// the middle one has state 3, which the picture reports as background. Between them they hold a
// label with markup characters, an empty field with a placeholder and a secure field with a value,
// so that several tests can share the scene.
constexpr char kTwoApps[] = R"({
  "screen": [390, 844],
  "apps": [
    {"bundle": "com.example.under", "tree": [
      {"type": "button", "label": "Under <b>", "frame": [0, 700, 390, 44]}]},
    {"bundle": "com.example.away", "state": 3, "tree": [
      {"type": "button", "label": "Backgrounded", "frame": [0, 0, 90, 44]}]},
    {"bundle": "com.example.top", "name": "Top", "tree": [
      {"type": "navigationBar", "label": "Title", "frame": [0, 47, 390, 44],
       "children": [{"type": "staticText", "label": "Title & \"more\"",
                     "frame": [150, 58, 90, 22]}]},
      {"type": "other", "frame": [0, 100, 390, 300], "children": [
        {"type": "textField", "identifier": "email", "placeholder": "Email",
         "frame": [20, 140, 350, 44]},
        {"type": "secureTextField", "placeholder": "Password",
         "value": "hunter2", "frame": [20, 196, 350, 44]},
        {"type": "image", "label": "Logo", "frame": [20, 250, 64, 64]},
        {"type": "cell", "frame": [0, 330, 390, 44]}]}]}
  ]})";

TEST(ScenePicture, EveryForegroundNodeIsDrawnAtItsFrameInZOrder) {
  auto device = pelmot::testing::deviceFor(kTwoApps);
  ASSERT_TRUE(device);
  std::vector<const Snapshot*> expected;
  // The two calls append to the same list, so their order is the z-order expected: the one button
  // of the lower app, then the seven nodes of the upper one, eight in all. The results are held to
  // keep the pointers valid.
  auto keptUnder = nodesBelowRoot(*device, "com.example.under", expected);
  auto keptTop = nodesBelowRoot(*device, "com.example.top", expected);
  const auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  const auto drawn = nodesOf(*root);
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(drawn[i].tip);
    EXPECT_EQ(drawn[i].box, expected[i]->frame);
    // rfind with position 0 can match only at the start, so this asks whether the tooltip begins
    // with the type's name.
    EXPECT_EQ(drawn[i].tip.rfind(
                  platform::elementTypeName(expected[i]->elementType), 0),
              0u);
  }
  // A background app is named but not drawn.
  const std::string text = testing::wordsOf(*root);
  EXPECT_EQ(root->allText().find("Backgrounded"), std::string::npos);
  EXPECT_NE(text.find("com.example.away): background, not drawn"),
            std::string::npos);
  // The screen sets the size; labels arrive escaped and whole.
  EXPECT_EQ(root->attribute("viewBox").substr(0, 8), "0 0 390 ");
  // The lower app is drawn first, so index 0 is its button. The reader has resolved the entities
  // by now, and the label has to come back with its angle brackets.
  EXPECT_NE(drawn[0].tip.find("Under <b>"), std::string::npos);
  EXPECT_NE(text.find("Title & \"more\""), std::string::npos);
}

// Each node's group has its type's name as a class ("node window"), and
// what a rule of that class sets and a box's own class does not (dashes)
// would pass to every box inside: captured screens hold their whole tree
// in windows.
TEST(ScenePicture, NodeGroupsPassNoDashesToTheBoxesInThem) {
  // The sheet is cut into rules at each closing brace. After the last one find returns npos,
  // substr takes the remainder and start is set to the size, which ends the loop.
  const std::string sheet = kStyleSheet;
  std::size_t start = 0;
  while (start < sheet.size()) {
    const std::size_t end = sheet.find('}', start);
    const std::string rule = sheet.substr(start, end - start);
    start = end == std::string::npos ? sheet.size() : end + 1;
    if (rule.find("stroke-dasharray") == std::string::npos) continue;
    const std::string selector = rule.substr(0, rule.find('{'));
    for (int n = 1; n <= 82; ++n) {
      const std::string type(
          platform::elementTypeName(static_cast<platform::ElementType>(n)));
      EXPECT_NE(selector, "." + type) << rule;
    }
  }
}

// Each kind of node's box: its class (the element kinds as the replies name
// them, the parts of the screen by their own), its rounding, and the words
// in it: an element's and a key's whatever it holds, anything else's only
// when it holds nothing.
TEST(ScenePicture, EachKindOfNodeHasItsBoxAndItsWords) {
  struct Case {
    std::string node;  // the JSON of the node, without its frame
    std::string box;   // its box's class
    std::string rx;    // its box's rounding, "" for none
    bool words;        // whether words are drawn in the box itself
    std::string textClass = "", anchor = "middle";
  };
  const std::string inside =
      R"(, "children": [{"type": "staticText", "label": "in",
                         "frame": [30, 110, 40, 20]}])";
  const std::vector<Case> cases = {
      {R"("type": "button", "label": "W")" + inside, "button", "4", true},
      {R"("type": "switch", "label": "W")" + inside, "button", "4", true},
      {R"("type": "menuItem", "label": "W")", "button", "4", true},
      {R"("type": "textField", "label": "W")" + inside, "field", "", true,
       "placeholder", "start"},
      {R"("type": "textView", "label": "W")", "field", "", true, "placeholder",
       "start"},
      {R"("type": "staticText", "label": "W")" + inside, "text", "", true, "",
       "start"},
      {R"("type": "link", "label": "W")" + inside, "link", "", true,
       "link-label"},
      {R"("type": "key", "label": "W")" + inside, "key", "4", true},
      {R"("type": "keyboard", "label": "W")" + inside, "keyboard", "", false},
      {R"("type": "keyboard", "label": "W")", "keyboard", "", true},
      {R"("type": "sheet", "label": "W")" + inside, "surface", "12", false},
      {R"("type": "alert", "label": "W")", "surface", "12", true},
      {R"("type": "webView", "label": "W")" + inside, "webview", "", false},
      {R"("type": "image", "label": "W")" + inside, "image", "", false},
      {R"("type": "image", "label": "W")", "image", "", true, "caption"},
      {R"("type": "other", "label": "W")" + inside, "container", "", false},
      {R"("type": "cell", "label": "W")", "container", "", true, "caption"},
      {R"("type": "toolbar", "label": "W")" + inside, "bar", "", false},
      {R"("type": "tabBar", "label": "W")", "bar", "", true},
      // A browser's top bar, known by its identifier; a text view as one
      // keeps a text's alignment.
      {R"("type": "other", "identifier": "TopBrowserBar", "label": "W")", "bar",
       "", true},
      {R"("type": "textView", "identifier": "TopBrowserBar", "label": "W")",
       "bar", "", true, "", "start"},
      {R"("type": "webView", "identifier": "TopBrowserBar", "label": "W")",
       "webview", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    auto device = pelmot::testing::deviceFor(
        R"({"apps": [{"bundle": "com.example.kinds", "tree": [{)" + c.node +
        R"(, "frame": [20, 100, 200, 60]}]}]})");
    ASSERT_TRUE(device);
    const auto root = pictureOf(*device);
    ASSERT_TRUE(root);
    const std::vector<Drawn> drawn = nodesOf(*root);
    ASSERT_FALSE(drawn.empty());
    const XmlNode& group = *drawn[0].node;
    const XmlNode* box = childRect(group, "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->attribute("class"), "box " + c.box);
    EXPECT_EQ(box->attribute("rx"), c.rx);
    const XmlNode* words = nullptr;
    for (const XmlNode& child : group.children) {
      if (child.tag == "text") words = &child;
    }
    ASSERT_EQ(words != nullptr, c.words);
    if (!c.words) continue;
    EXPECT_EQ(words->allText().find('W') != std::string::npos, true);
    EXPECT_EQ(words->attribute("class"), c.textClass);
    EXPECT_EQ(words->attribute("text-anchor"), c.anchor);
  }
}

TEST(ScenePicture, FieldsShowWhatTheDeviceShows) {
  auto device = pelmot::testing::deviceFor(kTwoApps);
  ASSERT_TRUE(device);
  const auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  std::vector<std::string> shown;
  // shownText gathers the lines of nested nodes too, so a container's entry is its children's
  // words joined. The exact comparisons below therefore match the entry of the field itself.
  for (const auto& d : nodesOf(*root))
    shown.push_back(testing::shownText(*d.node));
  // The placeholder of an empty field, the masked text of a secure one.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Email"), shown.end());
  // Seven bullets for the seven characters of the value, so the length shows but the characters do
  // not.
  EXPECT_NE(std::find(shown.begin(), shown.end(),
                      "\u2022\u2022\u2022\u2022"
                      "\u2022\u2022\u2022"),
            shown.end());
  EXPECT_EQ(root->allText().find("hunter2"), std::string::npos);
}

TEST(ScenePicture, WebPagesAreCutToTheirWebViewAtTheirOffset) {
  auto device = pelmot::testing::deviceFor(R"({"apps": [
    {"bundle": "com.example.browser", "tree": [
      {"type": "webView", "label": "Page", "frame": [0, 100, 390, 400],
       "content": [390, 2000], "offset": [0, 300], "children": [
        {"type": "staticText", "label": "Scrolled away",
         "frame": [16, 100, 358, 40]},
        {"type": "link", "label": "Seen", "frame": [16, 450, 358, 40]}]}]}]})");
  ASSERT_TRUE(device);
  const auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  const auto drawn = nodesOf(*root);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].box, (Rect{0, 100, 390, 400}));
  // Page coordinates moved by the web view's origin less the offset.
  EXPECT_EQ(drawn[1].box, (Rect{16, -100, 358, 40}));
  // In y this is 100 + 450 - 300 = 250, inside the web view's 100 to 500. The text before it gets
  // 100 + 100 - 300 = -100 and ends at -60, above the web view, yet remains a node: the clip hides
  // it, the picture does not drop it.
  EXPECT_EQ(drawn[2].box, (Rect{16, 250, 358, 40}));
  EXPECT_TRUE(childRect(*drawn[1].node, "web"));

  // The page's nodes lie in a group cut by the web view's frame.
  const XmlNode& webView = *drawn[0].node;
  const XmlNode* clipped = nullptr;
  for (const auto& child : webView.children) {
    if (child.tag == "g" && !child.attribute("clip-path").empty()) {
      clipped = &child;
    }
  }
  ASSERT_NE(clipped, nullptr);
  EXPECT_EQ(clipped->children.size(), 2u);
  const std::string ref = clipped->attribute("clip-path");
  // Checked before the id is cut out, since substr(5) throws on a string shorter than that.
  ASSERT_EQ(ref.substr(0, 5), "url(#");
  // Drops the five characters in front and the closing parenthesis: for "url(#page1)", 11 long,
  // this takes 5 characters from index 5, "page1".
  const std::string id = ref.substr(5, ref.size() - 6);
  const auto paths = all(*root, [&](const XmlNode& n) {
    return n.tag == "clipPath" && n.attribute("id") == id;
  });
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(rectOf(paths[0]->children.at(0)), (Rect{0, 100, 390, 400}));
}

// A picture of what lies on the screen: nodes off it, without a size, or
// outside the web view that holds them, are left out (what lies in them still
// drawn where it shows) and counted, whether taken out of the view beforehand
// or left out while drawing.
TEST(ScenePicture, OnlyWhatIsSeenIsDrawnAndTheRestCounted) {
  auto device = pelmot::testing::deviceFor(R"({"screen": [390, 844],
    "apps": [{"bundle": "com.example.page", "tree": [
      {"type": "button", "label": "On", "frame": [20, 100, 100, 40]},
      {"type": "button", "label": "Right of it", "frame": [390, 100, 50, 40]},
      {"type": "other", "label": "No size", "frame": [10, 10, 0, 40]},
      {"type": "other", "label": "Holder", "frame": [-500, 0, 100, 100],
       "children": [
        {"type": "button", "label": "Inside", "frame": [20, 200, 100, 40]}]},
      {"type": "webView", "label": "Page", "frame": [0, 300, 390, 200],
       "content": [390, 2000], "offset": [0, 300], "children": [
        {"type": "staticText", "label": "Gone", "frame": [16, 100, 358, 40]},
        {"type": "link", "label": "Seen", "frame": [16, 350, 358, 40]}]}]}]})");
  ASSERT_TRUE(device);
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "taken out first" : "left out while drawing");
    SceneView view = lookedView(*device);
    if (kept) {
      keepWhatIsSeen(view);
      EXPECT_EQ(view.leftOut, 3u);
      ASSERT_EQ(view.apps.size(), 2u);
    }
    ScenePictureOptions options;
    options.onlySeen = true;
    const std::string svg = scenePicture(view, options);
    XmlReader reader(svg);
    const auto root = reader.read();
    ASSERT_TRUE(root) << reader.error();
    std::vector<std::string> labels;
    for (const Drawn& drawn : nodesOf(*root)) {
      labels.push_back(drawn.tip.substr(0, drawn.tip.find('\n')));
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{
                  "button \u201cOn\u201d", "button \u201cInside\u201d",
                  "webView \u201cPage\u201d", "link \u201cSeen\u201d"}));
    EXPECT_NE(svg.find("4 nodes lie off the screen and are not drawn"),
              std::string::npos);
  }
  // Without the option every node is drawn, as before.
  const auto whole = pictureOf(*device);
  ASSERT_TRUE(whole);
  EXPECT_EQ(nodesOf(*whole).size(), 8u);
}

TEST(ScenePicture, KeyboardAndBarWhileAFieldHasFocus) {
  auto device = pelmot::testing::deviceFor(kTwoApps);
  ASSERT_TRUE(device);
  const auto has = [](const std::vector<Drawn>& drawn, const Rect& box,
                      const std::string& tip) {
    return std::any_of(drawn.begin(), drawn.end(), [&](const Drawn& d) {
      return d.box == box && d.tip.rfind(tip, 0) == 0;
    });
  };
  auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  EXPECT_FALSE(has(nodesOf(*root), {0, 553, 390, 291}, "keyboard"));

  auto top = device->application("com.example.top");
  // The app's top left corner plus (100, 160) is a point inside the email field, which spans 20 to
  // 370 across and 140 to 184 down.
  top->coordinateWithNormalizedOffset({0, 0})
      ->coordinateWithOffset({100, 160})
      ->tap();
  ASSERT_EQ(device->focusedIdentifier("com.example.top"), "email");
  root = pictureOf(*device);
  ASSERT_TRUE(root);
  const auto drawn = nodesOf(*root);
  // 553 + 291 = 844 puts the keyboard's lower edge on the screen's, and the bar's 509 + 44 = 553
  // makes it rest on the keyboard.
  EXPECT_TRUE(has(drawn, {0, 553, 390, 291}, "keyboard"));
  EXPECT_TRUE(has(drawn, {0, 509, 390, 44}, "toolbar"));
  EXPECT_TRUE(has(drawn, {8, 509, 40, 44}, "button \u201cPrevious\u201d"));
  EXPECT_TRUE(has(drawn, {322, 509, 60, 44}, "button \u201cDone\u201d"));
  // The keyboard comes last, over the app's own nodes.
  EXPECT_EQ(drawn.back().tip.rfind("button \u201cReturn\u201d", 0), 0u);
}

TEST(ScenePicture, TheHomeScreensAlertLiesOverEveryApp) {
  // In state 4 the home screen's own text lies below the shop; in state 3 it is left out and only
  // the alert with its button is drawn. The alert comes after the shop in both, although the home
  // screen is listed first.
  for (const int state : {4, 3}) {
    SCOPED_TRACE(state);
    auto device = pelmot::testing::deviceFor(R"({"apps": [
      {"bundle": "com.apple.springboard", "state": )" +
                                             std::to_string(state) + R"(,
       "tree": [
        {"type": "staticText", "label": "Home", "frame": [0, 0, 100, 20]},
        {"type": "alert", "label": "Allow?", "frame": [52, 322, 286, 200],
         "children": [{"type": "button", "label": "Allow",
                       "frame": [195, 478, 143, 44]}]}]},
      {"bundle": "com.example.shop", "tree": [
        {"type": "button", "label": "Shop", "frame": [0, 300, 390, 400]}]}]})");
    ASSERT_TRUE(device);
    const auto root = pictureOf(*device);
    ASSERT_TRUE(root);
    const auto drawn = nodesOf(*root);
    // Tooltips are compared by their first line, which holds type and label. Without a line break
    // find gives npos and substr keeps the whole text.
    std::vector<std::string> tips;
    for (const auto& d : drawn)
      tips.push_back(d.tip.substr(0, d.tip.find('\n')));
    std::vector<std::string> expected;
    if (state == 4) expected.push_back("staticText \u201cHome\u201d");
    expected.insert(expected.end(),
                    {"button \u201cShop\u201d", "alert \u201cAllow?\u201d",
                     "button \u201cAllow\u201d"});
    EXPECT_EQ(tips, expected);
    EXPECT_EQ(all(*root,
                  [](const XmlNode& n) {
                    return n.tag == "rect" && n.hasClass("dim");
                  })
                  .size(),
              1u);
  }
}

TEST(ScenePicture, HiddenNodesAreFaintAndDashed) {
  auto device = pelmot::testing::deviceFor(R"({"apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "label": "Leftover", "visible": false,
       "frame": [52, 322, 286, 200]}]},
    {"bundle": "com.example.week", "tree": [
      {"type": "button", "label": "Share week", "frame": [20, 400, 350, 50]},
      {"type": "other", "label": "Faded page", "visible": false,
       "frame": [0, 0, 390, 844], "children": [
        {"type": "button", "label": "Reset data",
         "frame": [20, 400, 350, 50]}]},
      {"type": "webView", "label": "No size", "frame": [0, 600, 0, 0],
       "children": [{"type": "link", "label": "Still here",
                     "frame": [10, 50, 100, 40]}]}]}]})");
  ASSERT_TRUE(device);
  const auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  // What the picture says about one node in three separate ways: the class on its group, the class
  // on its box and the words in its tooltip. Kept apart because a node inside a hidden one has the
  // last two without the first.
  struct Seen {
    std::string label;
    bool faded;   // the node's group
    bool dashed;  // its box
    bool saysHidden;
  };
  std::vector<Seen> seen;
  for (const auto& d : nodesOf(*root)) {
    seen.push_back(
        {d.tip.substr(0, d.tip.find('\n')), d.node->hasClass("faded"),
         childRect(*d.node, "hidden") != nullptr,
         d.tip.find("hidden: takes no touches") != std::string::npos});
  }
  // The outermost hidden node's group is faint, so what lies in it is
  // faint once; every hidden box is dashed. The hidden alert is drawn in
  // its place and dims nothing.
  const std::vector<std::pair<std::string, std::vector<bool>>> expected = {
      {"alert \u201cLeftover\u201d", {true, true, true}},
      {"button \u201cShare week\u201d", {false, false, false}},
      {"other \u201cFaded page\u201d", {true, true, true}},
      {"button \u201cReset data\u201d", {false, true, true}},
      {"webView \u201cNo size\u201d", {false, false, false}},
      {"link \u201cStill here\u201d", {false, false, false}},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].label, expected[i].first);
    EXPECT_EQ(
        (std::vector<bool>{seen[i].faded, seen[i].dashed, seen[i].saysHidden}),
        expected[i].second)
        << seen[i].label;
  }
  EXPECT_TRUE(all(*root, [](const XmlNode& n) {
                return n.tag == "rect" && n.hasClass("dim");
              }).empty());
  // A web view without a size cuts nothing of its page, as it limits no
  // touches; its page is still drawn as a page.
  EXPECT_TRUE(all(*root, [](const XmlNode& n) {
                return n.tag == "g" && !n.attribute("clip-path").empty() &&
                       n.attribute("clip-path").rfind("url(#page", 0) == 0;
              }).empty());
  // The last node is the link. The vector from nodesOf is a temporary, but its pointer leads into
  // root, which is still alive.
  EXPECT_NE(childRect(*nodesOf(*root).back().node, "web"), nullptr);
  EXPECT_NE(testing::wordsOf(*root).find("take no touches"), std::string::npos);

  // Without hidden nodes the picture has neither the rules nor the note.
  auto plain = pelmot::testing::deviceFor(kTwoApps);
  ASSERT_TRUE(plain);
  // The raw text is searched and not the parsed tree, so style rules and class attributes count
  // too.
  const std::string svg = scenePicture(*plain);
  EXPECT_EQ(svg.find("faded"), std::string::npos);
  EXPECT_EQ(svg.find("no touches"), std::string::npos);
}

// A failing snapshot costs the app its nodes but not the picture: the document is still
// well-formed and gives the reason in words.
TEST(ScenePicture, AnAppThatCannotBeReadIsNamedAndLeftOut) {
  auto device = pelmot::testing::deviceFor(R"({"apps": [
    {"bundle": "com.example.broken", "snapshot_fails": true, "tree": [
      {"type": "button", "label": "Hidden", "frame": [0, 0, 10, 10]}]}]})");
  ASSERT_TRUE(device);
  const auto root = pictureOf(*device);
  ASSERT_TRUE(root);
  EXPECT_TRUE(nodesOf(*root).empty());
  EXPECT_NE(testing::wordsOf(*root).find("com.example.broken): foreground, no "
                                         "snapshot"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmot::picture::sim

namespace pelmot::picture::sim {
namespace {

// The picture a trace keeps: what the device's look shows, with nothing a
// snapshot would change, field values as one bullet per character, and the
// command's touches over it.
TEST(TracedScenePicture, HidesValuesAndDrawsTouchesWithoutTouchingTheDevice) {
  auto device = pelmot::testing::deviceFor(R"({"apps": [
    {"bundle": "com.example.shop", "tree": [
      {"type": "textField", "label": "Email", "value": "ada@home",
       "frame": [20, 100, 350, 44]},
      {"type": "staticText", "label": "Plain words", "frame": [20, 200, 350,
       30]},
      {"type": "activityIndicator", "label": "Spin", "ticks": true,
       "frame": [20, 300, 40, 40]}]}]})");
  ASSERT_TRUE(device);
  // Arms one failure that the next snapshot of this app would use up. lookedView must not trip it;
  // the last line of the test takes a snapshot and expects the failure to be still there.
  device->setSnapshotFails("com.example.shop", 1);
  const SceneView view = lookedView(*device);
  EXPECT_TRUE(device->events().empty());
  ScenePictureOptions options;
  options.valuesHidden = true;
  options.heading = "before command 3";
  // The tap's two points are equal and it names the box it reached, the email field. The drag goes
  // up from y 600 to 300 and has no box.
  options.touches = {
      {TouchMark::Kind::kTap, {40, 120}, {40, 120}, Rect{20, 100, 350, 44}},
      {TouchMark::Kind::kDrag, {195, 600}, {195, 300}, std::nullopt}};
  const std::string svg = scenePicture(view, options);
  XmlReader reader(svg);
  const auto root = reader.read();
  ASSERT_TRUE(root) << reader.error();
  // Searched in the raw document, so the value may not survive in a tooltip or an attribute
  // either.
  EXPECT_EQ(svg.find("ada@home"), std::string::npos);
  // Eight bullets for the eight characters of the value, and directly after them the start of a
  // tag: nothing else follows the masked text.
  EXPECT_NE(svg.find("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022<"),
            std::string::npos);
  EXPECT_NE(svg.find("Plain words"), std::string::npos);
  EXPECT_NE(svg.find("before command 3"), std::string::npos);
  const auto dots = all(*root, [](const XmlNode& n) {
    return n.tag == "circle" && n.hasClass("touch-dot");
  });
  ASSERT_EQ(dots.size(), 2u);  // the tap's, and the drag's start
  EXPECT_EQ(dots[0]->attribute("cx"), "40");
  const auto reached = all(*root, [](const XmlNode& n) {
    return n.tag == "rect" && n.hasClass("reached");
  });
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(rectOf(*reached[0]), (Rect{20, 100, 350, 44}));
  const auto arrows = all(*root, [](const XmlNode& n) {
    return n.tag == "line" && n.hasClass("touch-line");
  });
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_EQ(arrows[0]->attribute("y2"), "300");
  // The fault the looks left alone is still to come.
  auto shop = device->application("com.example.shop");
  EXPECT_FALSE(shop->snapshot().ok());
}

}  // namespace
}  // namespace pelmot::picture::sim
