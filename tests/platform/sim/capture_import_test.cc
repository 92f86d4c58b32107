// Scenes made from captured screens: each capture of tests/platform/data/
// captures shows one thing the import must get right, checked on the scene
// it writes and on the device that serves it.

#include "platform/sim/capture_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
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
using testing::tapAt;

// Reads the whole capture as raw bytes, since binary mode keeps line ends as they are in the file
// and the importer's messages count lines. A file that can't be opened is recorded as a failure
// with its path and gives an empty string. EXPECT is used because ASSERT needs a function that
// returns nothing.
std::string captureFile(const std::string& name) {
  const std::string path =
      std::string(PELMOT_SOURCE_DIR) + "/tests/platform/data/captures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each call of import() replaces the scene, the warnings and the device, so a test may import
// several times and the checks after a call see just that import. The usual order in a test is
// import, then look at scene_ through tree(), then use snapshot() or taps on device_.
class CaptureImport : public ::testing::Test {
 protected:
  // Imports the captures (file names, or "name=bytes" for inline ones),
  // and loads the scene; fails when either fails, for the test to assert,
  // as what follows uses the scene and the device.
  ::testing::AssertionResult import(
      const std::vector<std::string>& files,
      const std::vector<std::string>& bundles = {}) {
    std::vector<Capture> captures;
    // An entry is split at its first '=', so the '=' signs of the XML attributes stay in the
    // bytes: "w=<a type=..." gives the name "w" and the bytes "<a type=...". The name is what the
    // import's warnings begin with. A file name with '=' in it would be taken for an inline
    // capture.
    for (const std::string& file : files) {
      const std::size_t equals = file.find('=');
      if (equals == std::string::npos) {
        captures.push_back({file, captureFile(file)});
      } else {
        captures.push_back({file.substr(0, equals), file.substr(equals + 1)});
      }
    }
    // The old device goes before the import, so a failed second import can't leave a test tapping
    // on the scene of the first. The text, warnings and parsed scene are replaced only once the
    // import has succeeded.
    device_.reset();
    auto imported = importCaptures(captures, bundles);
    if (!imported.ok()) {
      return ::testing::AssertionFailure() << imported.error().message;
    }
    // These are kept before the device is made, so that they are there to look at when the device
    // refuses the scene.
    text_ = imported->text;
    warnings_ = imported->warnings;
    // The parsed scene and the device are made from the same text, so a check on the JSON and a
    // check on the device speak of the same import. Text that isn't JSON throws here and fails the
    // test.
    scene_ = json::parse(text_);
    auto device =
        SimDevice::fromJson(text_, ".", "imported", ClockMode::kVirtual);
    if (!device.ok()) {
      return ::testing::AssertionFailure() << device.error().message << "\n"
                                           << text_;
    }
    device_ = std::move(*device);
    return ::testing::AssertionSuccess();
  }

  // The app's tree in the scene, and its snapshot on the device.
  const json& tree(std::size_t app = 0) { return scene_["apps"][app]["tree"]; }
  // A snapshot that fails is recorded as a failure and replaced by an empty one. Lookups in it may
  // then find nothing, so tests assert on a pointer first where a missing node is likely.
  Snapshot snapshot(const std::string& bundle) {
    auto taken = device_->application(bundle)->snapshot();
    EXPECT_OK(taken);
    return taken.ok() ? *taken : Snapshot{};
  }
  // The element reached by the newest event. It needs at least one event, as back() on an empty
  // list is undefined, so call it after a tap.
  json lastHit() { return device_->events().back()["hit"]; }

  // The scene exactly as written. Tests search it for what parsing hides, such as whether a
  // character was written as itself or as an escape.
  std::string text_;
  std::vector<std::string> warnings_;
  json scene_;
  // Null until an import has succeeded, so tests use ASSERT_TRUE on import() and stop before they
  // reach it.
  std::unique_ptr<SimDevice> device_;
};

TEST_F(CaptureImport, WrapperAroundTheApplicationIsSkipped) {
  ASSERT_TRUE(import({"wrapper.xml"}));
  EXPECT_EQ(scene_["$schema"], "scene.schema.json");
  // A braced list of two numbers makes a JSON array here, so this compares with [390, 844], width
  // first.
  EXPECT_EQ(scene_["screen"], json({390, 844}));
  ASSERT_EQ(scene_["apps"].size(), 1u);
  EXPECT_EQ(scene_["apps"][0]["bundle"], "com.example.notes");
  EXPECT_EQ(scene_["apps"][0]["name"], "Notes");
  // Element names give the types where there is no type attribute.
  EXPECT_EQ(tree(), json::parse(R"([{"type": "window",
    "frame": [0, 0, 390, 844], "children": [
      {"type": "button", "label": "New Note", "identifier": "compose",
       "frame": [330, 50, 44, 44]}]}])"));
  // Skipping the wrapper and reading types from element names are both ordinary forms of a
  // capture, so neither may give a warning.
  EXPECT_TRUE(warnings_.empty());
  const Snapshot s = snapshot("com.example.notes");
  EXPECT_EQ(s.label, "Notes");
  EXPECT_EQ(byIdentifier(s, "compose")->frame, (Rect{330, 50, 44, 44}));
}

TEST_F(CaptureImport, NodeNamedFormTakesTypesFromTheTypeAttribute) {
  ASSERT_TRUE(import({"node-named.xml"}));
  // The application's frame gives the screen.
  EXPECT_EQ(scene_["screen"], json({375, 667}));
  EXPECT_EQ(device_->screen(), (Rect{0, 0, 375, 667}));
  // The bundle has the form made up from an application's name; the test of bundles below shows
  // "My Shop!" becoming "imported.my-shop" in the same way.
  EXPECT_EQ(scene_["apps"][0]["bundle"], "imported.timer");
  EXPECT_EQ(tree(), json::parse(R"([
    {"type": "staticText", "label": "Remaining", "identifier": "remaining",
     "value": "04:59", "frame": [20, 80, 335, 60]},
    {"type": "switch", "label": "Sound", "identifier": "sound", "value": "1",
     "frame": [300, 160, 51, 31]},
    {"type": "other", "label": "Not a type yet", "identifier": "future",
     "frame": [20, 220, 335, 40]}])"));
  // The node of unknown type stays in the tree with its label and frame, and only its type is
  // replaced. The warning names the type as the capture writes it, prefix included, and gives its
  // line.
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "node-named.xml: line 5: unknown element type "
                           "\"XCUIElementTypeHologram\" imported as "
                           "\"other\""});
}

TEST_F(CaptureImport, TypeNamesWithAndWithoutTheFrameworksPrefix) {
  struct Case {
    const char* word;
    const char* type;
  };
  // The first six words name a type with the prefix, without it, or in the scene's own spelling.
  // The last three name none a node can have: "XCUIElementType" alone leaves nothing after the
  // prefix, and "node" is just the element name of the other capture form.
  const std::vector<Case> cases = {
      {"XCUIElementTypeSecureTextField", "secureTextField"},
      {"SecureTextField", "secureTextField"},
      {"secureTextField", "secureTextField"},
      {"XCUIElementTypeNavigationBar", "navigationBar"},
      {"XCUIElementTypeWebView", "webView"},
      {"XCUIElementTypeStatusItem", "statusItem"},
      {"XCUIElementTypeAny", "other"},  // no node is of "any" type
      {"XCUIElementType", "other"},
      {"node", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(import({std::string("t=<app type=\"Application\" width=\"9\" "
                                    "height=\"9\"><e type=\"") +
                        c.word + "\"/></app>"}));
    EXPECT_EQ(tree()[0]["type"], c.type);
    // Every "other" in the table stands for a word that wasn't recognised, so it must come with
    // one warning, and the known words with none. The type is made a std::string because == on two
    // char pointers would compare addresses.
    EXPECT_EQ(warnings_.size(), std::string(c.type) == "other" ? 1u : 0u);
  }
}

TEST_F(CaptureImport, WebPageLiesWhereCapturedAndScrollsOverItsElements) {
  ASSERT_TRUE(import({"web-scrolled.xml"}));
  const json& web = tree()[1];
  EXPECT_EQ(web["type"], "webView");
  EXPECT_EQ(web["frame"], json({0, 100, 390, 600}));
  // Scrolled 250 points down a page from y -150 to 1450 on screen.
  EXPECT_EQ(web["offset"], json({0, 250}));
  // The height is the page's extent on screen, 1450 - (-150) = 1600. The offset is the view's top
  // less the page's top, 100 - (-150) = 250.
  EXPECT_EQ(web["content"], json({390, 1600}));
  // Frames inside the view are written in page coordinates: screen position, less the view's
  // origin, plus the offset. For the page itself that is -150 - 100 + 250 = 0.
  EXPECT_EQ(web["children"][0]["frame"], json({0, 0, 390, 1600}));
  // The snapshot shows every frame as captured.
  Snapshot s = snapshot("com.example.browser");
  EXPECT_EQ(byLabel(s, "Top story")->frame, (Rect{16, -130, 200, 30}));
  EXPECT_EQ(byLabel(s, "Sale")->frame, (Rect{16, 150, 100, 30}));
  EXPECT_EQ(byLabel(s, "Checkout")->frame, (Rect{16, 1400, 150, 44}));
  EXPECT_EQ(byIdentifier(s, "address")->frame, (Rect{10, 50, 370, 36}));
  // Dragging reaches both ends of the page and no further.
  auto app = device_->application("com.example.browser");
  auto origin = app->coordinateWithNormalizedOffset({0, 0});
  // Eight drags go further than the page can scroll, so the end position shows where scrolling
  // stops and not how far one drag goes. Both points must lie inside the view, from y 100 to 700,
  // for the drags to scroll it.
  auto drag = [&](double fromY, double toY) {
    for (int i = 0; i < 8; ++i) {
      origin->coordinateWithOffset({200, fromY})
          ->pressForDurationThenDragToCoordinate(
              0.05, *origin->coordinateWithOffset({200, toY}), 400, 0);
    }
  };
  // The finger moves down, which scrolls towards the top, to offset 0. "Top story" was captured at
  // y -130, so it lies at -130 - 100 + 250 = 20 in the page and shows at 100 + 20 = 120.
  drag(200, 650);
  EXPECT_EQ(byLabel(snapshot("com.example.browser"), "Top story")->frame.y,
            120);
  // "Checkout" lies at 1400 - 100 + 250 = 1550 in the page. The largest offset is the page's
  // height less the view's, 1600 - 600 = 1000, so the link ends at y 650. The tap below at y 670
  // falls within its 44 points.
  drag(650, 150);
  EXPECT_EQ(byLabel(snapshot("com.example.browser"), "Checkout")->frame.y,
            100 + 1550 - 1000);
  // Scrolled into view, the link takes touches though it was captured
  // invisible.
  tapAt(*app, 50, 670);
  EXPECT_EQ(lastHit()["label"], "Checkout");
}

TEST_F(CaptureImport, PageOfElementsBesideTheWebViewReachesThem) {
  // A page scrolled sideways, with elements left of and below the view.
  ASSERT_TRUE(import({R"(w=<a type="Application" width="390" height="844">
    <v type="WebView" x="50" y="100" width="300" height="200">
      <l type="Link" label="left" x="-100" y="150" width="50" height="20"/>
      <l type="Link" label="low" x="60" y="500" width="50" height="20"/>
      <l type="Link" label="unsized" x="-900" y="-900" width="0" height="0"/>
    </v></a>)"}));
  const json& web = tree()[0];
  // The leftmost element starts at x -100 and the view at 50, so the page is scrolled by 150.
  // Nothing with a size lies above the view, so the vertical offset is 0. Had "unsized" counted,
  // the offset would be [950, 1000].
  EXPECT_EQ(web["offset"], json({150, 0}));
  // The width runs from "left" at -100 to the view's right edge at 350, which is 450. The height
  // runs from the view's top at 100 to the lower edge of "low" at 520, which is 420. The page thus
  // covers at least the view itself.
  EXPECT_EQ(web["content"], json({450, 420}));
  EXPECT_EQ(web["children"][0]["frame"], json({0, 50, 50, 20}));
  const Snapshot s = snapshot("imported.app");
  EXPECT_EQ(byLabel(s, "left")->frame, (Rect{-100, 150, 50, 20}));
  EXPECT_EQ(byLabel(s, "low")->frame, (Rect{60, 500, 50, 20}));
  // An element with neither width nor height doesn't stretch the page, but it is still written and
  // keeps its place, outside the page's extent.
  EXPECT_EQ(byLabel(s, "unsized")->frame, (Rect{-900, -900, 0, 0}));
}

TEST_F(CaptureImport, PagesAreWrittenSoThatTheirElementsLieWhereCaptured) {
  struct Case {
    const char* what;
    const char* page;  // the web view's element in the capture
    const char* web;   // the web view's node in the scene
    std::vector<std::pair<const char*, Rect>> frames;  // on the device
    // Null means that the scene must have no keyboard settings, so a case may leave this last
    // value out.
    const char* keyboard = nullptr;                    // settings, if any
  };
  // Child frames follow page = screen - view origin + offset. "deep" at y 350 becomes 350 - 100 =
  // 250, counted from the outer page and not from the inner view. In the last case the page runs
  // from -50 to 1200, so its height is 1250, its offset 100 + 50 = 150, and "side" lands at 400 -
  // 100 + 150 = 450.
  const std::vector<Case> cases = {
      {"elements that start inside the web view: no scrolling",
       R"(<v type="WebView" x="0" y="100" width="390" height="600">
          <l type="Link" label="inside" x="16" y="150" width="100" height="30"/>
          <t type="StaticText" label="lower" x="16" y="400" width="200"
             height="30"/></v>)",
       R"({"type": "webView", "frame": [0, 100, 390, 600],
           "content": [390, 600], "children": [
         {"type": "link", "label": "inside", "frame": [16, 50, 100, 30]},
         {"type": "staticText", "label": "lower",
          "frame": [16, 300, 200, 30]}]})",
       {{"inside", {16, 150, 100, 30}}, {"lower", {16, 400, 200, 30}}}},
      {"a web view nested in the page is part of the outer page",
       R"(<v type="WebView" x="0" y="100" width="390" height="600">
          <t type="StaticText" label="top" x="16" y="120" width="200"
             height="30"/>
          <n type="WebView" x="0" y="300" width="390" height="200">
            <l type="Link" label="deep" x="16" y="350" width="100"
               height="30"/></n></v>)",
       R"({"type": "webView", "frame": [0, 100, 390, 600],
           "content": [390, 600], "children": [
         {"type": "staticText", "label": "top", "frame": [16, 20, 200, 30]},
         {"type": "webView", "frame": [0, 200, 390, 200], "children": [
           {"type": "link", "label": "deep", "frame": [16, 250, 100, 30]}]}]})",
       {{"top", {16, 120, 200, 30}}, {"deep", {16, 350, 100, 30}}}},
      {"a keyboard and its bar inside the page do not make it larger",
       R"(<v type="WebView" x="0" y="100" width="300" height="400">
          <l type="Link" label="inside" x="16" y="150" width="100" height="30"/>
          <b type="Toolbar" x="0" y="464" width="390" height="44">
            <d type="Button" label="Done" x="322" y="464" width="60"
               height="44"/></b>
          <k type="Keyboard" x="0" y="508" width="390" height="336">
            <q type="Key" label="Q" x="0" y="516" width="39" height="42"/>
          </k></v>)",
       R"({"type": "webView", "frame": [0, 100, 300, 400],
           "content": [300, 400], "children": [
         {"type": "link", "label": "inside", "frame": [16, 50, 100, 30]}]})",
       {{"inside", {16, 150, 100, 30}}},
       R"({"height": 336, "accessory": true})"},
      {"a rule without height above the view and a line without width "
       "below it reach the page's extent",
       R"(<v type="WebView" x="0" y="100" width="390" height="600">
          <r type="Other" label="rule" x="0" y="-50" width="390" height="0"/>
          <s type="Other" label="side" x="16" y="400" width="0"
             height="800"/></v>)",
       R"({"type": "webView", "frame": [0, 100, 390, 600],
           "content": [390, 1250], "offset": [0, 150], "children": [
         {"type": "other", "label": "rule", "frame": [0, 0, 390, 0]},
         {"type": "other", "label": "side", "frame": [16, 450, 0, 800]}]})",
       {{"rule", {0, -50, 390, 0}}, {"side", {16, 400, 0, 800}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(import(
        {std::string(R"(w=<a type="Application" width="390" height="844">)") +
         c.page + "</a>"}));
    // The nodes are compared whole, so a key too many fails as well. This is how the cases show
    // that an unscrolled page has no "offset" and that a nested web view has neither "content" nor
    // "offset".
    EXPECT_EQ(tree()[0], json::parse(c.web));
    // A missing key reads as null, which is also what a case without a keyboard expects. In the
    // keyboard case the bar ends at 464 + 44 = 508, where the keyboard starts, so it counts as the
    // accessory. Counted into the page, the two would make it 390 by 744 and not 300 by 400.
    EXPECT_EQ(scene_["apps"][0].value("keyboard", json()),
              c.keyboard ? json::parse(c.keyboard) : json());
    const Snapshot s = snapshot("imported.app");
    for (const auto& [label, frame] : c.frames) {
      // The lookup is asserted first, as the next line reads through the pointer.
      ASSERT_NE(byLabel(s, label), nullptr) << label;
      EXPECT_EQ(byLabel(s, label)->frame, frame) << label;
    }
  }
}

TEST_F(CaptureImport, CapturedKeyboardBecomesTheKeyboardSettings) {
  ASSERT_TRUE(import({"keyboard.xml"}));
  EXPECT_EQ(scene_["apps"][0]["keyboard"],
            json::parse(R"({"height": 336, "accessory": true})"));
  // Neither the keyboard nor its bar is a node: the device's own keyboard
  // is the only one.
  EXPECT_EQ(text_.find("keyboard\", \"frame"), std::string::npos) << text_;
  // The whole text is searched, and not one place in the tree, so a bar or a key left at any depth
  // is found.
  EXPECT_EQ(text_.find("toolbar"), std::string::npos) << text_;
  EXPECT_EQ(text_.find("\"key\""), std::string::npos) << text_;
  auto app = device_->application("com.example.chat");
  // The capture had the keyboard up, but the device shows none until a field has the focus. The
  // tap that follows brings it.
  EXPECT_EQ(byType(snapshot("com.example.chat"), ElementType::kKeyboard),
            nullptr);
  tapAt(*app, 100, 420);
  ASSERT_EQ(device_->focusedIdentifier("com.example.chat"), "message");
  const Snapshot s = snapshot("com.example.chat");
  // The device rebuilds the captured places from the settings alone: the keyboard is 336 high at
  // the bottom of the screen, 844 - 336 = 508, and the bar of 44 points sits on it, 508 - 44 =
  // 464.
  EXPECT_EQ(byType(s, ElementType::kKeyboard)->frame, (Rect{0, 508, 390, 336}));
  EXPECT_EQ(byType(s, ElementType::kToolbar)->frame, (Rect{0, 464, 390, 44}));
  // Without a bar on it, the keyboard has no accessory.
  ASSERT_TRUE(import({R"(k=<a type="Application" width="390" height="844">
    <t type="Toolbar" x="0" y="100" width="390" height="44"/>
    <k type="Keyboard" x="0" y="553" width="390" height="291"/></a>)"}));
  // This toolbar ends at y 144, far above the keyboard's top at 553. It is therefore the app's own
  // bar: it stays in the tree, and the keyboard gets no accessory.
  EXPECT_EQ(scene_["apps"][0]["keyboard"],
            json::parse(R"({"height": 291, "accessory": false})"));
  EXPECT_EQ(tree(), json::parse(R"([{"type": "toolbar",
    "frame": [0, 100, 390, 44]}])"));
}

TEST_F(CaptureImport, OfTwoCapturedKeyboardsTheFirstGivesTheSettings) {
  // Neither becomes a node: the device's own keyboard is the only one.
  ASSERT_TRUE(import({R"(k=<a type="Application" width="390" height="844">
    <w type="Window" x="0" y="0" width="390" height="844">
      <f type="TextField" name="message" x="16" y="400" width="358" height="40"/>
    </w>
    <w type="Window" x="0" y="0" width="390" height="844">
      <t type="Toolbar" x="0" y="464" width="390" height="44"/>
      <k type="Keyboard" x="0" y="508" width="390" height="336"/>
      <k type="Keyboard" x="0" y="553" width="390" height="291">
        <q type="Key" label="Q" x="0" y="560" width="39" height="42"/>
      </k>
    </w></a>)"}));
  // The toolbar ends at 464 + 44 = 508, the top of the first keyboard. The second one starts at
  // 553 and is 291 high, so mixing the two up would show in the height.
  EXPECT_EQ(scene_["apps"][0]["keyboard"],
            json::parse(R"({"height": 336, "accessory": true})"));
  // The second window held only the bar and the two keyboards. It stays as a window without
  // "children", since the comparison covers every key.
  EXPECT_EQ(tree()[1], json::parse(R"({"type": "window",
    "frame": [0, 0, 390, 844]})"));
  auto app = device_->application("imported.app");
  // The counts before and after the tap show that the one keyboard is brought up by the focus. A
  // captured keyboard left as a node would be counted here already.
  EXPECT_EQ(app->descendantsMatchingType(ElementType::kKeyboard)->count(), 0u);
  tapAt(*app, 100, 420);
  ASSERT_EQ(device_->focusedIdentifier("imported.app"), "message");
  EXPECT_EQ(app->descendantsMatchingType(ElementType::kKeyboard)->count(), 1u);
  EXPECT_EQ(byType(snapshot("imported.app"), ElementType::kKeyboard)->frame,
            (Rect{0, 508, 390, 336}));
}

TEST_F(CaptureImport, CharacterReferencesInAttributesDecode) {
  struct Case {
    const char* written;
    const char* label;
  };
  // Decimal 32 and hexadecimal 20 are both a space. 1114111 is 0x10FFFF, the last code point there
  // is, so it tests the upper bound in both notations. Leading zeros must not count as length:
  // "&#0000065;" is still 65, an "A".
  const std::vector<Case> cases = {
      {"a&#32;b&#x20;c", "a b c"},
      {"&#1114111;", "\U0010FFFF"},
      {"&#0000065;&#00000066;", "AB"},
      {"&#x0010FFFF;", "\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(import({std::string(R"(t=<a type="Application" width="9"
      height="9"><b type="Button" label=")") +
                        c.written + R"("/></a>)"}));
    EXPECT_EQ(tree()[0]["label"], c.label);
    // The label is looked up on the device too, so the decoded character has to survive being
    // written to JSON and read back.
    EXPECT_NE(byLabel(snapshot("imported.app"), c.label), nullptr);
  }
}

TEST_F(CaptureImport, DisabledControlsBlockTouches) {
  ASSERT_TRUE(import({"disabled.xml"}));
  const json& panel = tree()[1];
  EXPECT_FALSE(panel.contains("touches"));  // a disabled container passes
  // With "block" a disabled control still takes the touch that falls on it, so the touch doesn't
  // go on to what lies beneath. The taps below check this on the device.
  EXPECT_EQ(panel["children"][0]["touches"], "block");
  EXPECT_EQ(panel["children"][1]["touches"], "block");
  EXPECT_FALSE(tree()[0].contains("touches"));
  auto app = device_->application("com.example.pay");
  tapAt(*app, 100, 725);  // "Pay now", over "Under"
  EXPECT_EQ(lastHit()["identifier"], "pay");
  tapAt(*app, 100, 640);  // the disabled field takes no focus
  EXPECT_EQ(lastHit()["identifier"], "amount");
  // The field was hit and yet got no focus, so being reached by a touch and being usable are kept
  // apart.
  EXPECT_EQ(device_->focusedIdentifier("com.example.pay"), std::nullopt);
}

TEST_F(CaptureImport, InvisibleNodesAreKeptAndTakeNoTouches) {
  ASSERT_TRUE(import({"invisible.xml"}));
  const Snapshot s = snapshot("com.example.mail");
  // Being invisible doesn't take a node out of the snapshot; tests can still find it and read its
  // frame.
  ASSERT_NE(byIdentifier(s, "archive"), nullptr);
  EXPECT_EQ(byIdentifier(s, "archive")->frame, (Rect{0, 900, 390, 60}));
  ASSERT_NE(byIdentifier(s, "faded"), nullptr);
  const json& table = tree()[0];
  // The key is written only for nodes that are to take no touches. A visible node has no
  // "visible": true, so the absence of the key is what is checked.
  EXPECT_FALSE(table.contains("visible"));
  EXPECT_FALSE(table["children"][0].contains("visible"));
  EXPECT_EQ(table["children"][1]["visible"], false);
  EXPECT_EQ(tree()[1]["visible"], false);
  // The faded "Undo" over the inbox row lets the touch through to it.
  tapAt(*device_->application("com.example.mail"), 195, 130);
  EXPECT_EQ(lastHit()["identifier"], "inbox");
}

TEST_F(CaptureImport, InvisibleNodesInsideAPage) {
  // Elements of a page outside its web view are invisible in a capture
  // for where the page was scrolled: they keep the touches of their type.
  // Hidden ones inside the view take none.
  ASSERT_TRUE(import({R"(p=<a type="Application" width="390" height="844">
    <v type="WebView" x="0" y="100" width="390" height="400">
      <l type="Link" label="below" x="10" y="600" width="100" height="40"
         visible="false"/>
      <l type="Link" label="popup" x="10" y="200" width="100" height="40"
         visible="false"/>
      <l type="Link" label="edge" x="10" y="480" width="100" height="40"
         visible="false"/>
    </v></a>)"}));
  const json& page = tree()[0]["children"];
  // The view covers y 100 to 500 and this link starts at 600. It was out of sight only because of
  // the scrolling, so the mark is dropped and the link can be tapped once scrolled to. The popup
  // at 200 to 240 has no such excuse and stays hidden.
  EXPECT_FALSE(page[0].contains("visible"));
  EXPECT_EQ(page[1]["visible"], false);
  // The link runs from 480 to 520 across the view's lower edge at 500. Its upper 20 points would
  // have shown, so being invisible there means that it is hidden.
  EXPECT_EQ(page[2]["visible"], false);  // partly in view
}

// An element of the page that only touches the web view's edge lies
// outside it: its "visible" says where the page was, and it is kept as
// content scrolled out. One point over the edge, it is hidden in view.
TEST_F(CaptureImport, InvisiblePageElementsOnTheWebViewsEdges) {
  struct Case {
    const char* what;
    Rect frame;  // the web view is [50, 100, 300, 400]
    bool hidden;
  };
  // The view spans x 50 to 350 and y 100 to 500, and only a real overlap counts as inside. A link
  // at x 0 with width 50 ends at 50 and just touches the view; at x 1 it ends at 51 and overlaps
  // by one point. The same holds for the other three edges.
  const std::vector<Case> cases = {
      {"right edge on the view's left edge", {0, 200, 50, 40}, false},
      {"left edge on the view's right edge", {350, 200, 50, 40}, false},
      {"bottom edge on the view's top edge", {60, 60, 100, 40}, false},
      {"top edge on the view's bottom edge", {60, 500, 100, 40}, false},
      {"one point over the left edge", {1, 200, 50, 40}, true},
      {"one point over the right edge", {349, 200, 50, 40}, true},
      {"one point over the top edge", {60, 61, 100, 40}, true},
      {"one point over the bottom edge", {60, 499, 100, 40}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives a quoted attribute value. The cast to int makes 200 read "200", where to_string on a
    // double would write "200.000000"; it loses nothing, as the table has whole points only.
    const auto coordinate = [](double d) {
      return "\"" + std::to_string(static_cast<int>(d)) + "\"";
    };
    ASSERT_TRUE(
        import({std::string(R"(p=<a type="Application" width="390" height="844">
      <v type="WebView" x="50" y="100" width="300" height="400">
      <l type="Link" label="edge" visible="false" x=)") +
                coordinate(c.frame.x) + " y=" + coordinate(c.frame.y) +
                " width=" + coordinate(c.frame.width) +
                " height=" + coordinate(c.frame.height) + "/></v></a>"}));
    const json& link = tree()[0]["children"][0];
    EXPECT_EQ(link.contains("visible"), c.hidden) << link;
    // The place must be right whether or not the link stretches the page. A link at x 0 moves the
    // offset to 50, and the device shows it at 50 + 0 - 50 = 0 again.
    EXPECT_EQ(byLabel(snapshot("imported.app"), "edge")->frame, c.frame);
  }
}

TEST_F(CaptureImport, FieldsShowingTheirPlaceholderAreEmpty) {
  ASSERT_TRUE(import({R"(f=<a type="Application" width="390" height="844">
    <s type="SearchField" name="search" value="Search"
       placeholderValue="Search" x="10" y="60" width="370" height="36"/>
    <t type="TextField" name="email" value="ada@example.org"
       placeholderValue="Email" x="10" y="100" width="370" height="36"/>
    <p type="SecureTextField" name="password" value="Password"
       placeholderValue="Password" x="10" y="140" width="370" height="36"/>
    <n type="TextView" name="note" value="Caf&#xE9;"
       placeholderValue="Cafe&#x301;" x="10" y="180" width="370" height="80"/>
    <x type="StaticText" name="caption" value="Search"
       placeholderValue="Search" x="10" y="270" width="370" height="20"/>
    <e type="TextField" name="blank" value="" placeholderValue=""
       x="10" y="300" width="370" height="36"/></a>)"}));
  std::map<std::string, json> byId;
  // Nodes are looked up by identifier and not by position. This relies on each field above having
  // a name, because reading a missing key from a const JSON value is undefined.
  for (const json& node : tree()) byId[node["identifier"]] = node;
  // Any field type; canonically equivalent texts count as equal.
  for (const char* id : {"search", "password", "note", "blank"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(byId[id].contains("value"));
    EXPECT_TRUE(byId[id].contains("placeholder"));
  }
  EXPECT_EQ(byId["email"]["value"], "ada@example.org");
  EXPECT_EQ(byId["caption"]["value"], "Search");  // not a field
  // Typed into, the search field holds only what was typed.
  auto app = device_->application("imported.app");
  // The middle of the search field: 10 + 370 / 2 = 195 and 60 + 36 / 2 = 78. The tap gives it the
  // focus that typing needs.
  tapAt(*app, 195, 78);
  app->typeText("wifi");
  EXPECT_EQ(device_->fieldText("imported.app", "search"), "wifi");
}

TEST_F(CaptureImport, UnknownEntitiesAndRepeatedAttributesAreSaid) {
  ASSERT_TRUE(import({R"(odd.xml=<a type="Application" width="390" height="844">
    <b type="Button" label="Fish &chips;" label="Fish" name="fish"
       x="0" y="0" width="10" height="10"/>
    <b type="Button" label="&amp; &bogus;" x="0" y="0" width="10"
       height="10" x="5"/></a>)"}));
  // An entity that XML doesn't define stays in the label letter for letter, ampersand and
  // semicolon included, while "&amp;" beside "&bogus;" is still decoded. The second label "Fish"
  // is ignored.
  EXPECT_EQ(tree()[0]["label"], "Fish &chips;");
  EXPECT_EQ(tree()[1]["label"], "& &bogus;");
  // Each kind of trouble gives one line that names its first case and counts the rest. "&bogus;"
  // and the second x, both of the other button, appear only as "1 more".
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "odd.xml: line 2: the entity &chips; is none XML defines; "
                "kept as written (and 1 more such references)",
                "odd.xml: line 2: the attribute \"label\" is given twice in "
                "<b>; its first value kept (and 1 more such attributes)"}));
}

TEST_F(CaptureImport, EachKindNotImportedAsCapturedIsOneLineWithItsCount) {
  // Three unknown types over five nodes, a frame value of each kind gone
  // wrong twice, and two more applications beside the one imported.
  ASSERT_TRUE(import({R"(many.xml=<w>
  <a type="Application" width="390" height="844">
    <b type="Hologram" x="zero" y="0" width="1" height="1"/>
    <b type="Drone" x="0" y="0" width="-1" height="1"/>
    <b type="Hologram" x="0" y="" width="2e9" height="1"/>
    <b type="Quasar" x="0" y="0" width="1" height="1"/>
    <b type="Drone" x="0" y="0" width="1" height="1"/>
  </a>
  <a type="Application" label="Other" width="390" height="844"/>
  <XCUIElementTypeApplication width="390" height="844"/>
</w>)",
                      "small.xml=<a type=\"Application\" width=\"320\" "
                      "height=\"480\"><q type=\"Quasar\"/></a>"}));
  EXPECT_EQ(tree()[0]["type"], "other");
  // The captures hold four application elements, but each capture gives one app, so there are two.
  EXPECT_EQ(scene_["apps"].size(), 2u);
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "many.xml: line 9: a second application element <a> left "
                "out; one app is imported per capture (and 1 more such "
                "elements)",
                "many.xml: line 3: unknown element type \"Hologram\" "
                "imported as \"other\" (and 4 more such nodes, also of "
                "\"Drone\" and \"Quasar\")",
                "many.xml: line 3: a frame value that is not a number taken "
                "as 0 (and 1 more such values)",
                "many.xml: line 4: a frame value beyond a billion points (or "
                "a negative size) brought into range (and 1 more such "
                "values)",
                "small.xml: line 1: the bundle \"imported.app\" is taken; "
                "imported as \"imported.app.2\"",
                "small.xml: line 1: captured on a screen of 320 by 480 "
                "points; the scene's is 390 by 844",
                "small.xml: line 1: unknown element type \"Quasar\" imported "
                "as \"other\""}));
}

TEST_F(CaptureImport, ControlsUnderALaterFullScreenContainerTakeTouches) {
  ASSERT_TRUE(import({"overlay.xml"}));
  auto app = device_->application("com.example.join");
  struct Case {
    Point point;
    const char* reached;
  };
  // One tap for each control that the later container covers. If the container took touches, its
  // own identifier or none would come back here.
  for (const Case& c : std::vector<Case>{{{40, 69}, "Back"},
                                         {{195, 162}, "email"},
                                         {{195, 222}, "password"},
                                         {{195, 365}, "signUp"},
                                         {{300, 69}, "Create account"}}) {
    SCOPED_TRACE(c.reached);
    tapAt(*app, c.point.x, c.point.y);
    EXPECT_EQ(lastHit()["identifier"], c.reached);
  }
  // The loop ended on another element after tapping the password field, so the email field is
  // tapped again to get the focus before typing.
  tapAt(*app, 195, 162);
  EXPECT_EQ(device_->focusedIdentifier("com.example.join"), "email");
  app->typeText("ada@example.com");
  EXPECT_EQ(device_->fieldText("com.example.join", "email"), "ada@example.com");
}

TEST_F(CaptureImport, CjkAndRightToLeftLabelsArriveIntact) {
  ASSERT_TRUE(import({"labels.xml"}));
  const Snapshot s = snapshot("imported.app");
  EXPECT_EQ(s.label, "カレンダー");
  EXPECT_EQ(byIdentifier(s, "today")->label, "今日");
  EXPECT_EQ(byIdentifier(s, "reply")->label, "الرد على الرسالة");
  EXPECT_NE(byLabel(s, "直播 🎥 热门"), nullptr);
  // This label mixes right-to-left text with "&", "<" and a line break, so it also shows that
  // XML's special characters are decoded and that JSON's escapes are read back.
  EXPECT_NE(byLabel(s, "שלום & ברוכים הבאים\nline two <b> 😀"), nullptr);
  // Written as the characters themselves, not as escapes.
  EXPECT_NE(text_.find("\"今日\""), std::string::npos);
}

TEST_F(CaptureImport, BundlesAndTheOrderOfApps) {
  // One capture without a bundleId, used under three names, so that the three apps differ only in
  // the bundle they are given. Its button fills the screen, so whichever copy lies on top takes
  // every tap.
  const std::string bare =
      R"(<a type="Application" name="My Shop!" width="390" height="844">
         <b type="Button" label="Top" x="0" y="0" width="390" height="844"/></a>)";
  ASSERT_TRUE(import(
      {"first=" + bare, "wrapper.xml", "second=" + bare, "third=" + bare},
      {"com.example.given"}));
  std::vector<std::string> bundles;
  for (const auto& app : scene_["apps"]) bundles.push_back(app["bundle"]);
  // bundleId first; else the next given bundle; else one made from the
  // name, made unique.
  EXPECT_EQ(bundles, (std::vector<std::string>{
                         "com.example.given", "com.example.notes",
                         "imported.my-shop", "imported.my-shop.2"}));
  EXPECT_EQ(warnings_,
            std::vector<std::string>{
                "third: line 1: the bundle \"imported.my-shop\" is taken; "
                "imported as \"imported.my-shop.2\""});
  // The last capture lies over the others.
  tapAt(*device_->application("com.example.notes"), 350, 70);
  EXPECT_EQ(device_->events().back()["app"], "imported.my-shop.2");
}

TEST_F(CaptureImport, HomeScreenCaptureBringsItsAlert) {
  ASSERT_TRUE(
      import({R"(home=<a type="Application" bundleId="com.apple.springboard"
        width="390" height="844"><w type="Window" width="390" height="844">
      <al type="Alert" label="Allow?" x="50" y="300" width="290" height="200">
        <b type="Button" name="allow" label="Allow" x="50" y="450" width="290"
           height="50"/></al></w></a>)",
              "overlay.xml"}));
  auto app = device_->application("com.example.join");
  // The home screen is the first capture here, and the other app would lie over it by order. Its
  // alert must come out on top all the same, and it takes taps outside its own frame too: it spans
  // y 300 to 500 and this tap is at 162.
  tapAt(*app, 195, 162);  // the email field, outside the alert
  EXPECT_EQ(device_->events().back()["app"], "com.apple.springboard");
  EXPECT_EQ(device_->focusedIdentifier("com.example.join"), std::nullopt);
  // The middle of the "Allow" button, 50 + 290 / 2 = 195 and 450 + 50 / 2 = 475.
  tapAt(*app, 195, 475);
  EXPECT_EQ(lastHit()["identifier"], "allow");
}

TEST_F(CaptureImport, FrameValuesOutOfTheOrdinaryStillImport) {
  ASSERT_TRUE(import({R"(f=<a type="Application" width="1e400" height="-5">
    <b type="Button" label="words" x="ten" y=" 12.5 " width="nan" height=""/>
    <b type="Button" label="far" x="-1e300" y="1e12" width="-3" height="inf"/>
    <v type="WebView" x="1e9" y="1e9" width="1e9" height="1e9">
      <l type="Link" label="edge" x="-1e9" y="-1e9" width="1e9" height="1e9"/>
    </v></a>)"}));
  // An application without a usable size leaves the screen as most
  // phones have it.
  EXPECT_EQ(scene_["screen"], json({390, 844}));
  // "ten", "nan" and the empty height are no numbers and become 0, while the spaces around 12.5
  // are accepted. Those are the three values of the first warning.
  EXPECT_EQ(tree()[0]["frame"], json({0, 12.5, 0, 0}));
  // Values beyond a billion are brought to the limit with their sign kept, and infinity is treated
  // as too large and not as no number. A negative size becomes 0.
  EXPECT_EQ(tree()[1]["frame"], json({-1e9, 1e9, 0, 1e9}));
  // The view starts at 1e9 and its link at -1e9, so the page's offset comes to 2e9. It must not be
  // cut to the limit for single frame values, or the link would show in the wrong place.
  EXPECT_EQ(byLabel(snapshot("imported.app"), "edge")->frame,
            (Rect{-1e9, -1e9, 1e9, 1e9}));
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "f: line 2: a frame value that is not a number taken as 0 "
                "(and 2 more such values)",
                "f: line 3: a frame value beyond a billion points (or a "
                "negative size) brought into range (and 5 more such values)",
                "no application gives the screen's size; the scene's is 390 "
                "by 844 points"}));
}

// Flows: the captures of one app's screens and the taps between them.
class FlowImport : public ::testing::Test {
 protected:
  // The flow's captures by their paths; a path not among them cannot be
  // read.
  Result<ImportedScene> import(const std::string& flow) {
    // "flow.json" is the name that the import's errors begin with; no such file is opened here.
    // Captures are fetched through the callback, so a test decides which paths can be read.
    return importFlow(flow, "flow.json",
                      [this](const std::string& path) -> Result<Capture> {
                        auto found = files_.find(path);
                        if (found == files_.end())
                          return Error{path + ": cannot read"};
                        return Capture{path, found->second};
                      });
  }

  // The keys are the paths that a flow's "screens" use. "other.xml" belongs to a different bundle,
  // for the case of a flow that mixes apps. The map is filled anew for each test, as gtest makes a
  // new fixture object each time.
  std::map<std::string, std::string> files_{
      {"signin.xml", captureFile("flow/signin.xml")},
      {"code.xml", captureFile("flow/code.xml")},
      {"home.xml", captureFile("flow/home.xml")},
      {"other.xml",
       R"(<a type="Application" bundleId="com.example.other" width="390"
            height="844"><b type="Button" label="Back"/></a>)"}};
};

TEST_F(FlowImport, ScreensBecomeOneAppAndTapsItsGoActions) {
  auto imported = import(captureFile("flow/flow.json"));
  ASSERT_OK(imported);
  EXPECT_TRUE(imported->warnings.empty());
  const json scene = json::parse(imported->text);
  ASSERT_EQ(scene["apps"].size(), 1u);
  const json& app = scene["apps"][0];
  EXPECT_EQ(app["bundle"], "com.example.shop");
  // The first screen is the tree; the others are screens by name.
  EXPECT_EQ(app["tree"][0]["children"][4]["identifier"], "signIn");
  // A tap of the flow names a node by identifier or label, and the import writes it on that node
  // as an "on_tap" action whose target is the name of a screen.
  EXPECT_EQ(app["tree"][0]["children"][4]["on_tap"],
            json::parse(R"([{"go": "code"}])"));
  EXPECT_EQ(app["screens"]["code"][0]["children"][3]["on_tap"],
            json::parse(R"([{"go": "home"}])"));
  // This node leads back to "code", which itself leads here, so a flow may run in a circle. A
  // delay is written beside "go" in the same action.
  EXPECT_EQ(app["screens"]["home"][0]["children"][0]["children"][0]["on_tap"],
            json::parse(R"([{"go": "code", "delay": 0.3}])"));
  auto device =
      SimDevice::fromJson(imported->text, ".", "imported", ClockMode::kVirtual);
  ASSERT_OK(device);
  // On the device the first screen is called "main", because it is the app's tree and not one of
  // its named screens.
  EXPECT_EQ((*device)->screenMap("com.example.shop").screens,
            (std::vector<std::string>{"main", "code", "home"}));
}

TEST_F(FlowImport, AFlowOfOneScreenIsItsCaptureImportedAlone) {
  auto flow =
      import(R"({"first": "signin", "screens": {"signin": "signin.xml"}})");
  auto alone = importCaptures({{"signin.xml", files_["signin.xml"]}}, {});
  ASSERT_OK(flow);
  ASSERT_OK(alone);
  // The texts are compared byte for byte, so a flow of one screen may leave no trace of its form,
  // such as the name "signin" or an empty "screens". A flow without taps is also valid.
  EXPECT_EQ(flow->text, alone->text);
}

TEST_F(FlowImport, WrongFlowsFailWithThePathOfWhatIsWrong) {
  // These two strings are pieces of a flow and not JSON by themselves. A case adds the braces and
  // its own taps, so that each flow is right but for one thing as far as possible.
  const std::string screens =
      R"("first": "signin", "screens": {"signin": "signin.xml",
         "code": "code.xml", "home": "home.xml"})";
  const std::string taps =
      R"({"on": "signin", "node": "signIn", "go": "code"},
         {"on": "code", "node": "Verify", "go": "home"})";
  struct Case {
    const char* what;
    std::string flow;
    std::string message;  // after "flow.json: "
  };
  // Errors point into the flow with a path: the two good taps take places 0 and 1, so the added
  // one is "/taps/2". Some cases also leave "home" without a tap leading to it, yet the unknown
  // name or key is what gets reported, so those checks have to come before the one for unreachable
  // screens.
  const std::vector<Case> cases = {
      {"a node no capture has",
       "{" + screens + R"(, "taps": [)" + taps +
           R"(, {"on": "home", "node": "Logout", "go": "code"}]})",
       "/taps/2/node: no node with the identifier or label \"Logout\" on "
       "the screen \"home\""},
      {"a screen no tap reaches",
       "{" + screens +
           R"(, "taps": [{"on": "signin", "node": "signIn", "go": "code"}]})",
       "/screens/home: no tap leads to the screen \"home\" from the first, "
       "\"signin\""},
      {"a capture of another app",
       R"({"first": "signin", "screens": {"signin": "signin.xml",
           "other": "other.xml"}, "taps": [
           {"on": "signin", "node": "signIn", "go": "other"}]})",
       "/screens/other: a capture of the app \"com.example.other\", not of "
       "\"com.example.shop\" as the first screen is"},
      {"a tap on a screen the flow lacks",
       "{" + screens + R"(, "taps": [{"on": "start", "node": "x",
           "go": "code"}]})",
       "/taps/0/on: expected the name of a screen of the flow, got \"start\""},
      {"a tap to a screen the flow lacks",
       "{" + screens + R"(, "taps": [{"on": "code", "node": "Verify",
           "go": "done"}]})",
       "/taps/0/go: expected the name of a screen of the flow, got \"done\""},
      {"a first screen the flow lacks",
       R"({"first": "start", "screens": {"signin": "signin.xml"}})",
       "/first: expected the name of a screen of the flow, got \"start\""},
      {"a capture that cannot be read",
       R"({"first": "signin", "screens": {"signin": "gone.xml"}})",
       "/screens/signin: gone.xml: cannot read"},
      {"a tap with a key the flow does not know",
       "{" + screens + R"(, "taps": [{"on": "signin", "node": "signIn",
           "go": "code", "wait": 1}]})",
       "/taps/0/wait: unknown key \"wait\""},
      {"no screens", R"({"first": "signin"})",
       "a flow needs \"screens\", its captures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto imported = import(c.flow);
    ASSERT_FALSE(imported.ok());
    // The whole message is compared, so a flow gives just one error even where several things are
    // wrong.
    EXPECT_EQ(imported.error().message, "flow.json: " + c.message);
  }
}

TEST_F(CaptureImport, WhatIsNotACaptureFailsWithOneLine) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string deep = "<a type=\"Application\">";
  // One level more than the 200 allowed under the application. The tags are closed again below, so
  // that the depth is the only thing wrong.
  for (int i = 0; i < 201; ++i) deep += "<o>";
  for (int i = 0; i < 201; ++i) deep += "</o>";
  deep += "</a>";
  const std::vector<Case> cases = {
      {"", "bad.xml: not a captured hierarchy: no element"},
      {R"({"apps": []})",
       "bad.xml: not a captured hierarchy: line 1: text outside the top "
       "element"},
      {"<plist version=\"1.0\"><dict><key>a</key></dict></plist>",
       "bad.xml: not a captured hierarchy: <plist> is no application element "
       "and holds none"},
      {"<Wrapper>\n<Outer>\n<XCUIElementTypeApplication/></Outer></Wrapper>",
       "bad.xml: the application element <XCUIElementTypeApplication> of "
       "line 3 lies 2 levels inside <Wrapper>; the import skips one wrapper "
       "element around the application, no more"},
      {"<Wrapper><Outer><Button/></Outer></Wrapper>",
       "bad.xml: not a captured hierarchy: <Wrapper> is no application "
       "element and holds none"},
      {"<XCUIElementTypeApplication>\n<XCUIElementTypeButton>\n",
       "bad.xml: not a captured hierarchy: the text ends inside "
       "<XCUIElementTypeButton> of line 2"},
      {deep,
       "bad.xml: elements nest deeper than 200 levels under the "
       "application"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The import is called directly and not through the fixture, since only the error matters and
    // no device is to be made.
    auto imported = importCaptures({{"bad.xml", c.bytes}}, {});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().message, c.message);
  }
  // An empty list of captures is an error too, and not a scene without apps.
  EXPECT_FALSE(importCaptures({}, {}).ok());
}

}  // namespace
}  // namespace pelmot::platform::sim
