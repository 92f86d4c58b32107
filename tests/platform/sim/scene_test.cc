#include "platform/sim/scene.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "platform/text.h"
#include "tests/platform/sim/sim_test_support.h"

namespace pelmot::platform::sim {
namespace {

struct BadScene {
  const char* what;
  std::string scene;
  std::string message;  // the whole error after "<test scene>: "
};

class BadSceneTest : public ::testing::TestWithParam<BadScene> {};

TEST_P(BadSceneTest, NamesFilePathAndExpectation) {
  auto device = SimDevice::fromJson(GetParam().scene, ".", "<test scene>",
                                    ClockMode::kVirtual);
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message, "<test scene>: " + GetParam().message);
}

std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += R"({"type": "other", "children": [)";
    close += "]}";
  }
  return R"({"apps": [{"bundle": "a", "tree": [)" + open +
         R"({"type": "button"})" + close + "]}]}";
}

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
                 "\"dismiss\", \"remove\", \"show\", \"set\" or \"state\", got "
                 "an object"},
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
                       std::string p;
                       for (int i = 0; i < 200; ++i) p += "/children/0";
                       return p;
                     }() +
                     ": nodes nest deeper than 200 levels"}),
    [](const ::testing::TestParamInfo<BadScene>& param_info) {
      std::string name;
      for (const char* c = param_info.param.what; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// Every value of the demo scene replaced in turn by a value of another kind
// (taken in turn from a list, to keep the test fast):
// each variant either loads or gives an error that names the scene and
// the path of the value; none crashes or throws.
TEST(SceneLoading, EveryWrongValueIsReportedAtItsPath) {
  std::ifstream in(PELMOT_SOURCE_DIR "/scenes/demo.json");
  const nlohmann::json demo = nlohmann::json::parse(in);
  const nlohmann::json flat = demo.flatten();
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
    nlohmann::json variant = demo;
    variant[nlohmann::json::json_pointer(pointer)] = replacement;
    auto device = SimDevice::fromJson(variant.dump(), ".", "demo.json",
                                      ClockMode::kVirtual);
    if (device.ok()) {
      ++loaded;
      continue;
    }
    ++refused;
    const std::string& message = device.error().message;
    ASSERT_EQ(message.rfind("demo.json: /", 0), 0u)
        << pointer << ": " << message;
    // The path named is the replaced value or one that holds it.
    const std::string path = message.substr(11, message.find(": ", 11) - 11);
    EXPECT_EQ(pointer.rfind(path, 0), 0u) << pointer << ": " << message;
  }
  EXPECT_GT(refused, 200);
  EXPECT_GT(loaded, 50);  // texts and numbers where any such value will do
}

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

TEST(SceneLoading, ParseErrorsAreValidUtf8) {
  auto device = SimDevice::fromJson("{\"apps\": [\"\xff\"]}", ".", "x.json",
                                    ClockMode::kVirtual);
  ASSERT_FALSE(device.ok());
  EXPECT_TRUE(isValidUtf8(device.error().message)) << device.error().message;
}

TEST(SceneLoading, MissingFileOrDirectoryNamesIt) {
  auto device = SimDevice::fromFile("/nonexistent/scene.json");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message.rfind("/nonexistent/scene.json: ", 0), 0u);
  auto directory = SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message,
            PELMOT_SOURCE_DIR "/scenes: is a directory, not a scene file");
}

TEST(SceneLoading, DefaultsAndSchemaKey) {
  auto device = testing::deviceFor(
      R"({"$schema": "scene.schema.json", "apps": [{"bundle": "com.x"}]})");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->preferredLanguages(), std::vector<std::string>{"en"});
  EXPECT_FALSE(device->defaultSystemRoot());
  EXPECT_EQ(device->screen(), (Rect{0, 0, 390, 844}));
  // A springboard is added under the listed apps.
  EXPECT_EQ(device->bundles(),
            (std::vector<std::string>{"com.apple.springboard", "com.x"}));
  auto app = device->application("com.x");
  EXPECT_EQ(app->state(), AppState::kRunningForeground);
  auto snapshot = app->snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->elementType, ElementType::kApplication);
  EXPECT_EQ(snapshot->label, "com.x");
  EXPECT_EQ(snapshot->frame, (Rect{0, 0, 390, 844}));
  EXPECT_TRUE(snapshot->children.empty());
}

TEST(SceneLoading, TypeNumbersValuesAndSystemRoot) {
  auto device = SimDevice::fromJson(
      R"({"screen": [320, 568], "languages": ["de-DE", "en"],
          "system_root": "root",
          "apps": [{"bundle": "com.x", "name": "X", "tree": [
            {"type": 9, "label": "Go", "value": true},
            {"type": "staticText", "value": 2.5, "placeholder": "p"}]}]})",
      "/scenes/dir", "<test scene>", ClockMode::kVirtual);
  ASSERT_TRUE(device.ok()) << device.error().message;
  EXPECT_EQ((*device)->preferredLanguages(),
            (std::vector<std::string>{"de-DE", "en"}));
  EXPECT_EQ((*device)->defaultSystemRoot(), "/scenes/dir/root");
  auto snapshot = (*device)->application("com.x")->snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->label, "X");
  EXPECT_EQ(snapshot->frame, (Rect{0, 0, 320, 568}));
  ASSERT_EQ(snapshot->children.size(), 2u);
  EXPECT_EQ(snapshot->children[0].elementType, ElementType::kButton);
  EXPECT_EQ(snapshot->children[0].value, NodeValue(1.0));
  EXPECT_EQ(snapshot->children[1].value, NodeValue(2.5));
  EXPECT_EQ(snapshot->children[1].placeholderValue, "p");
  EXPECT_FALSE(snapshot->children[0].placeholderValue);
}

TEST(SceneLoading, DemoSceneLoads) {
  auto device = SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes/demo.json",
                                    ClockMode::kVirtual);
  ASSERT_TRUE(device.ok()) << device.error().message;
  EXPECT_EQ((*device)->preferredLanguages(), std::vector<std::string>{"en"});
  EXPECT_EQ((*device)->defaultSystemRoot(),
            std::string(PELMOT_SOURCE_DIR) + "/scenes/root");
  auto springboard = (*device)->application("com.apple.springboard");
  EXPECT_EQ(springboard->alerts()
                ->firstMatch()
                ->descendantsMatchingType(ElementType::kButton)
                ->count(),
            2u);
  auto shop = (*device)->application("com.example.shop");
  auto snapshot = shop->snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "email"));
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "password"));
  EXPECT_TRUE(testing::byIdentifier(*snapshot, "signIn"));
  auto browser = (*device)->application("com.example.browser")->snapshot();
  ASSERT_TRUE(browser.ok());
  const Snapshot* page = testing::byType(*browser, ElementType::kWebView);
  ASSERT_TRUE(page);
  EXPECT_GT(page->children.size(), 10u);
}

}  // namespace
}  // namespace pelmot::platform::sim
