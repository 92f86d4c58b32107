#include "platform/sim/scene.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "platform/element_types.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// Deepest nesting of nodes a scene may have. The device walks trees
// recursively, so a bound keeps hostile scenes from exhausting the stack.
constexpr int kMaxDepth = 200;

// Largest number of seconds a delay or time in a scene may give; beyond it
// the clock arithmetic would overflow.
constexpr double kMaxSeconds = 1e7;

// Thrown only inside this file and always caught by the entry points below:
// the loader's checks read best as straight-line code.
struct SceneError {
  std::string path;
  std::string message;
};

std::string shown(const json& value) {
  // Containers are named, not printed: they may be huge or nested deeply.
  if (value.is_array()) {
    return "a list of " + std::to_string(value.size()) + " items";
  }
  if (value.is_object()) return "an object";
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= 60) return text;
  // Cut at a character boundary, so that the message stays valid UTF-8.
  std::size_t cut = 0;
  for (std::size_t boundary : characterBoundaries(text)) {
    if (boundary > 57) break;
    cut = boundary;
  }
  return text.substr(0, cut) + "...";
}

[[noreturn]] void fail(const std::string& path, const std::string& expected,
                       const json& got) {
  throw SceneError{path, "expected " + expected + ", got " + shown(got)};
}

// JSON Pointer escaping of one path token.
std::string token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string at(const std::string& path, std::string_view key) {
  return path + "/" + token(key);
}
std::string at(const std::string& path, std::size_t index) {
  return path + "/" + std::to_string(index);
}

void onlyKeys(const json& object, const std::string& path,
              std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    if (!found) {
      throw SceneError{at(path, key), "unknown key \"" + key + "\""};
    }
  }
}

const json& object(const json& value, const std::string& path) {
  if (!value.is_object()) fail(path, "an object", value);
  return value;
}

std::string text(const json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "a string", value);
  return value.get<std::string>();
}

bool flag(const json& value, const std::string& path) {
  if (!value.is_boolean()) fail(path, "true or false", value);
  return value.get<bool>();
}

double number(const json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "a number", value);
  const double d = value.get<double>();
  if (!std::isfinite(d)) fail(path, "a finite number", value);
  return d;
}

double seconds(const json& value, const std::string& path) {
  if (!value.is_number() || value.get<double>() < 0 ||
      value.get<double>() > kMaxSeconds) {
    fail(path, "a number of seconds from 0 to 10000000", value);
  }
  return value.get<double>();
}

std::int64_t integer(const json& value, const std::string& path,
                     std::int64_t low, std::int64_t high) {
  const std::string range =
      "an integer from " + std::to_string(low) + " to " + std::to_string(high);
  if (!value.is_number_integer()) {
    // 3.0 is written by some generators for 3; accept whole floats.
    if (value.is_number_float()) {
      const double d = value.get<double>();
      if (std::isfinite(d) && d == std::floor(d) && d >= double(low) &&
          d <= double(high)) {
        return static_cast<std::int64_t>(d);
      }
    }
    fail(path, range, value);
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
    fail(path, range, value);
  }
  const std::int64_t n = value.get<std::int64_t>();
  if (n < low || n > high) fail(path, range, value);
  return n;
}

// Which numbers of a list must not be negative: sizes may not, positions
// may.
enum class NotNegative {
  kNone,       // a position, such as a scroll offset
  kFromThird,  // [x, y, width, height]
  kAll,        // a size
};

std::vector<double> numbers(const json& value, const std::string& path,
                            std::size_t count, const std::string& expected,
                            NotNegative notNegative) {
  if (!value.is_array() || value.size() != count) fail(path, expected, value);
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    const json& item = value[i];
    if (!item.is_number() || !std::isfinite(item.get<double>())) {
      fail(path, expected, value);
    }
    const double number = item.get<double>();
    const bool mustNotBeNegative =
        notNegative == NotNegative::kAll ||
        (notNegative == NotNegative::kFromThird && i >= 2);
    if (mustNotBeNegative && number < 0) fail(path, expected, value);
    out.push_back(number);
  }
  return out;
}

NodeValue nodeValue(const json& value, const std::string& path) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number() && std::isfinite(value.get<double>())) {
    return value.get<double>();
  }
  fail(path, "a string, number or boolean", value);
}

ElementType elementType(const json& value, const std::string& path) {
  const std::string expected = "a known element type name or a number 1 to 82";
  if (value.is_string()) {
    if (auto type = elementTypeNamed(value.get<std::string>())) return *type;
    fail(path, expected, value);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 1 && n <= 82) return static_cast<ElementType>(n);
  }
  fail(path, expected, value);
}

NodePtr node(const json& value, const std::string& path, int depth);

Action action(const json& value, const std::string& path, int depth) {
  object(value, path);
  Action parsed;
  if (value.contains("app")) parsed.app = text(value["app"], at(path, "app"));
  if (value.contains("dismiss")) {
    onlyKeys(value, path, {"dismiss", "app"});
    if (!flag(value["dismiss"], at(path, "dismiss"))) {
      fail(at(path, "dismiss"), "true", value["dismiss"]);
    }
    parsed.kind = Action::Kind::kDismiss;
  } else if (value.contains("remove")) {
    onlyKeys(value, path, {"remove", "app"});
    parsed.kind = Action::Kind::kRemove;
    parsed.identifier = text(value["remove"], at(path, "remove"));
  } else if (value.contains("show")) {
    onlyKeys(value, path, {"show", "into", "app"});
    parsed.kind = Action::Kind::kShow;
    parsed.node = node(value["show"], at(path, "show"), depth + 1);
    if (value.contains("into")) {
      parsed.identifier = text(value["into"], at(path, "into"));
    }
  } else if (value.contains("set")) {
    onlyKeys(value, path, {"set", "label", "value", "app"});
    parsed.kind = Action::Kind::kSet;
    parsed.identifier = text(value["set"], at(path, "set"));
    if (value.contains("label")) {
      parsed.label = text(value["label"], at(path, "label"));
    }
    if (value.contains("value")) {
      parsed.value = nodeValue(value["value"], at(path, "value"));
    }
    if (!parsed.label && !parsed.value) {
      throw SceneError{path, "a \"set\" action needs \"label\" or \"value\""};
    }
  } else if (value.contains("state")) {
    onlyKeys(value, path, {"state", "to", "app"});
    parsed.kind = Action::Kind::kState;
    parsed.bundle = text(value["state"], at(path, "state"));
    if (!value.contains("to")) {
      throw SceneError{path, "a \"state\" action needs \"to\" (0 to 4)"};
    }
    parsed.to =
        static_cast<AppState>(integer(value["to"], at(path, "to"), 0, 4));
  } else {
    throw SceneError{path,
                     "expected an action with one of \"dismiss\", \"remove\", "
                     "\"show\", \"set\" or \"state\", got " +
                         shown(value)};
  }
  return parsed;
}

NodePtr node(const json& value, const std::string& path, int depth) {
  if (depth > kMaxDepth) {
    throw SceneError{path, "nodes nest deeper than " +
                               std::to_string(kMaxDepth) + " levels"};
  }
  object(value, path);
  onlyKeys(value, path,
           {"type", "frame", "label", "identifier", "placeholder", "value",
            "children", "on_tap", "after", "until", "ticks", "focus_delay",
            "refuses_focus", "select_all", "rejects_text", "max_length",
            "content", "offset", "touches"});
  auto parsed = std::make_shared<Node>();
  if (!value.contains("type")) {
    throw SceneError{path, "a node needs a \"type\""};
  }
  parsed->type = elementType(value["type"], at(path, "type"));
  if (value.contains("frame")) {
    const auto frame = numbers(value["frame"], at(path, "frame"), 4,
                               "[x, y, width, height] with width and height "
                               "not negative",
                               NotNegative::kFromThird);
    parsed->frame = Rect{frame[0], frame[1], frame[2], frame[3]};
  }
  if (value.contains("label"))
    parsed->label = text(value["label"], at(path, "label"));
  if (value.contains("identifier")) {
    parsed->identifier = text(value["identifier"], at(path, "identifier"));
  }
  if (value.contains("placeholder")) {
    parsed->placeholder = text(value["placeholder"], at(path, "placeholder"));
  }
  if (value.contains("value"))
    parsed->value = nodeValue(value["value"], at(path, "value"));
  if (value.contains("children")) {
    const json& children = value["children"];
    const std::string listPath = at(path, "children");
    if (!children.is_array()) fail(listPath, "a list of nodes", children);
    for (std::size_t i = 0; i < children.size(); ++i) {
      parsed->children.push_back(node(children[i], at(listPath, i), depth + 1));
    }
  }
  if (value.contains("on_tap")) {
    const json& actions = value["on_tap"];
    const std::string listPath = at(path, "on_tap");
    if (!actions.is_array()) fail(listPath, "a list of actions", actions);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      parsed->onTap.push_back(action(actions[i], at(listPath, i), depth));
    }
  }
  if (value.contains("after"))
    parsed->after = seconds(value["after"], at(path, "after"));
  if (value.contains("until"))
    parsed->until = seconds(value["until"], at(path, "until"));
  if (value.contains("ticks"))
    parsed->ticks = flag(value["ticks"], at(path, "ticks"));
  if (value.contains("focus_delay")) {
    parsed->focusDelay = seconds(value["focus_delay"], at(path, "focus_delay"));
  }
  if (value.contains("refuses_focus")) {
    parsed->refusesFocus =
        flag(value["refuses_focus"], at(path, "refuses_focus"));
  }
  if (value.contains("select_all")) {
    parsed->selectAll = flag(value["select_all"], at(path, "select_all"));
  }
  if (value.contains("rejects_text")) {
    parsed->rejectsText = flag(value["rejects_text"], at(path, "rejects_text"));
  }
  if (value.contains("max_length")) {
    parsed->maxLength = static_cast<std::size_t>(
        integer(value["max_length"], at(path, "max_length"), 0, 1000000000));
  }
  if (value.contains("content")) {
    const auto size =
        numbers(value["content"], at(path, "content"), 2,
                "[width, height], not negative", NotNegative::kAll);
    parsed->content = Vector{size[0], size[1]};
  }
  if (value.contains("offset")) {
    const auto offset = numbers(value["offset"], at(path, "offset"), 2,
                                "[x, y]", NotNegative::kNone);
    parsed->offset = Vector{offset[0], offset[1]};
  }
  if (value.contains("touches")) {
    const std::string how = value["touches"].is_string()
                                ? value["touches"].get<std::string>()
                                : std::string();
    if (how == "take") {
      parsed->touches = Touches::kTake;
    } else if (how == "block") {
      parsed->touches = Touches::kBlock;
    } else if (how == "pass") {
      parsed->touches = Touches::kPass;
    } else {
      fail(at(path, "touches"), "\"take\", \"block\" or \"pass\"",
           value["touches"]);
    }
  }
  return parsed;
}

KeyboardSettings keyboard(const json& value, const std::string& path) {
  object(value, path);
  onlyKeys(
      value, path,
      {"height", "accessory", "ignores_done", "drops_accessory", "show_delay"});
  KeyboardSettings settings;
  if (value.contains("height")) {
    const double height = number(value["height"], at(path, "height"));
    if (height < 0)
      fail(at(path, "height"), "a height not negative", value["height"]);
    settings.height = height;
  }
  if (value.contains("accessory")) {
    settings.accessory = flag(value["accessory"], at(path, "accessory"));
  }
  if (value.contains("ignores_done")) {
    settings.ignoresDone =
        flag(value["ignores_done"], at(path, "ignores_done"));
  }
  if (value.contains("drops_accessory")) {
    settings.dropsAccessory =
        flag(value["drops_accessory"], at(path, "drops_accessory"));
  }
  if (value.contains("show_delay")) {
    settings.showDelay = seconds(value["show_delay"], at(path, "show_delay"));
  }
  return settings;
}

AppModel app(const json& value, const std::string& path,
             const SceneModel& scene) {
  object(value, path);
  onlyKeys(value, path,
           {"bundle", "name", "state", "tree", "keyboard", "snapshot_delay",
            "snapshot_fails"});
  AppModel model;
  if (!value.contains("bundle")) {
    throw SceneError{path, "an app needs a \"bundle\""};
  }
  model.bundle = text(value["bundle"], at(path, "bundle"));
  if (model.bundle.empty()) {
    fail(at(path, "bundle"), "a bundle identifier", value["bundle"]);
  }
  model.name = value.contains("name") ? text(value["name"], at(path, "name"))
                                      : model.bundle;
  if (value.contains("state")) {
    model.state =
        static_cast<AppState>(integer(value["state"], at(path, "state"), 0, 4));
  }
  model.root = emptyApp(model.bundle, model.name, scene).root;
  if (value.contains("tree")) {
    const json& tree = value["tree"];
    const std::string listPath = at(path, "tree");
    if (!tree.is_array()) fail(listPath, "a list of nodes", tree);
    for (std::size_t i = 0; i < tree.size(); ++i) {
      model.root->children.push_back(node(tree[i], at(listPath, i), 1));
    }
  }
  if (value.contains("keyboard")) {
    model.keyboard = keyboard(value["keyboard"], at(path, "keyboard"));
  }
  if (value.contains("snapshot_delay")) {
    model.snapshotDelay =
        seconds(value["snapshot_delay"], at(path, "snapshot_delay"));
  }
  if (value.contains("snapshot_fails")) {
    const json& fails = value["snapshot_fails"];
    const std::string failsPath = at(path, "snapshot_fails");
    if (fails.is_boolean()) {
      model.snapshotFails = fails.get<bool>() ? -1 : 0;
    } else if (fails.is_number()) {
      model.snapshotFails = integer(fails, failsPath, 0, 1000000000);
    } else {
      fail(failsPath, "true, false or a number of snapshots", fails);
    }
  }
  return model;
}

// ---------------------------------------------------------------- screen

// Where a tree's frames land on screen. Outside web views a frame is in
// screen points; inside the outermost web view the device moves it by the
// page's origin, which scrolling changes. `shifts` holds that origin at the
// page's present offset and at both ends of its scroll range: the origins
// the device can give lie between them, and a sum of doubles only grows
// with its terms, so a frame finite at these shifts is finite at all.
struct Landing {
  bool inPage = false;
  std::vector<Vector> shifts{Vector{}};
};

bool finite(const Vector& v) {
  return std::isfinite(v.dx) && std::isfinite(v.dy);
}

// The same sums the device makes to put a frame on screen.
bool finiteOnScreen(const Rect& frame, const Vector& shift) {
  const Rect onScreen{frame.x + shift.dx, frame.y + shift.dy, frame.width,
                      frame.height};
  return std::isfinite(onScreen.minX()) && std::isfinite(onScreen.minY()) &&
         std::isfinite(onScreen.maxX()) && std::isfinite(onScreen.maxY());
}

// The page of an outermost web view, whose own frame is in screen points.
Landing pageOf(const Node& webView) {
  auto originAt = [&](const Vector& offset) {
    return Vector{webView.frame.x - offset.dx, webView.frame.y - offset.dy};
  };
  return Landing{true,
                 {originAt(webView.offset), originAt(Vector{}),
                  originAt(webView.maxOffset())}};
}

// Where the children of the last of `ancestors` (root first) land.
Landing landingUnder(const std::vector<NodePtr>& ancestors) {
  for (const auto& ancestor : ancestors) {
    if (ancestor->type == ElementType::kWebView) return pageOf(*ancestor);
  }
  return Landing{};
}

// Checks a node and its subtree where `landing` puts them; `path` is the
// node's JSON path.
void checkPlaced(const Node& node, const std::string& path,
                 const Landing& landing) {
  for (const Vector& shift : landing.shifts) {
    if (!finiteOnScreen(node.frame, shift)) {
      throw SceneError{at(path, "frame"),
                       landing.inPage
                           ? "moved by its web view's page, the frame reaches "
                             "a screen position that is not finite"
                           : "the frame reaches a screen position that is "
                             "not finite"};
    }
  }
  if (node.type == ElementType::kWebView && !landing.inPage) {
    const Landing page = pageOf(node);
    const Vector size = node.pageSize();
    const Rect area{0, 0, size.dx, size.dy};
    for (std::size_t i = 0; i < page.shifts.size(); ++i) {
      if (finiteOnScreen(area, page.shifts[i])) continue;
      // At the present offset the offset is to blame unless only the page's
      // far edge overflows; at the ends of the scroll range, the page size.
      const bool offsetToBlame =
          i == 0 && (!finite(page.shifts[i]) || !node.content);
      if (offsetToBlame) {
        throw SceneError{at(path, "offset"),
                         "the offset moves the page to a screen position "
                         "that is not finite"};
      }
      throw SceneError{at(path, "content"),
                       i == 0 ? "the page's size takes it to a screen "
                                "position that is not finite"
                              : "scrolled to an end, the page reaches a "
                                "screen position that is not finite"};
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      checkPlaced(*node.children[i], at(at(path, "children"), i), page);
    }
    return;
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    checkPlaced(*node.children[i], at(at(path, "children"), i), landing);
  }
}

// Where the node of a "show" action would land in the scene as loaded: in
// the first node with its "into" identifier, or the app's root. When that
// node is not there yet, it is checked as the root would hold it; the
// device checks again where it lands when the action runs.
class ShowLandings {
 public:
  explicit ShowLandings(const SceneModel& scene) : scene_(scene) {}

  const Landing& of(const AppModel* app, const std::string& into) {
    auto [entry, added] = cache_.try_emplace({app, into});
    if (added && app) {
      const std::vector<NodePtr> ancestors =
          into.empty() ? std::vector<NodePtr>{app->root}
                       : pathToIdentifier(app->root, into);
      entry->second = landingUnder(ancestors);
    }
    return entry->second;
  }

  const AppModel* app(const std::string& bundle) const {
    for (const auto& model : scene_.apps) {
      if (model.bundle == bundle) return &model;
    }
    return nullptr;
  }

 private:
  const SceneModel& scene_;
  std::map<std::pair<const AppModel*, std::string>, Landing> cache_;
};

// Checks the nodes the "show" actions of a subtree (and of the nodes they
// show) would append. `owner` is the app the subtree's actions act in.
void checkShows(const Node& node, const std::string& path,
                const AppModel& owner, ShowLandings& landings) {
  for (std::size_t i = 0; i < node.onTap.size(); ++i) {
    const Action& action = node.onTap[i];
    if (action.kind != Action::Kind::kShow) continue;
    const AppModel* target = action.app ? landings.app(*action.app) : &owner;
    const std::string showPath = at(at(at(path, "on_tap"), i), "show");
    checkPlaced(*action.node, showPath, landings.of(target, action.identifier));
    checkShows(*action.node, showPath, target ? *target : owner, landings);
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    checkShows(*node.children[i], at(at(path, "children"), i), owner, landings);
  }
}

// The apps' trees first, so that a bad web view is named as such rather
// than through a node shown into it.
void checkScenePositions(const SceneModel& scene) {
  for (std::size_t i = 0; i < scene.apps.size(); ++i) {
    const auto& tree = scene.apps[i].root->children;
    for (std::size_t j = 0; j < tree.size(); ++j) {
      checkPlaced(*tree[j], at(at(at("/apps", i), "tree"), j), Landing{});
    }
  }
  ShowLandings landings(scene);
  for (std::size_t i = 0; i < scene.apps.size(); ++i) {
    const auto& tree = scene.apps[i].root->children;
    for (std::size_t j = 0; j < tree.size(); ++j) {
      checkShows(*tree[j], at(at(at("/apps", i), "tree"), j), scene.apps[i],
                 landings);
    }
  }
}

SceneModel scene(const json& value, const std::string& baseDir) {
  object(value, "");
  onlyKeys(value, "",
           {"$schema", "screen", "languages", "system_root", "apps"});
  SceneModel model;
  if (value.contains("screen")) {
    const auto size =
        numbers(value["screen"], "/screen", 2, "[width, height], both above 0",
                NotNegative::kAll);
    if (size[0] <= 0 || size[1] <= 0) {
      fail("/screen", "[width, height], both above 0", value["screen"]);
    }
    model.width = size[0];
    model.height = size[1];
  }
  if (value.contains("languages")) {
    const json& languages = value["languages"];
    if (!languages.is_array())
      fail("/languages", "a list of language tags", languages);
    model.languages.clear();
    for (std::size_t i = 0; i < languages.size(); ++i) {
      std::string tag = text(languages[i], at("/languages", i));
      if (tag.empty())
        fail(at("/languages", i), "a language tag", languages[i]);
      model.languages.push_back(std::move(tag));
    }
  }
  if (value.contains("system_root")) {
    std::filesystem::path root = text(value["system_root"], "/system_root");
    if (root.is_relative()) root = std::filesystem::path(baseDir) / root;
    model.systemRoot = root.lexically_normal().string();
  }
  if (!value.contains("apps")) {
    throw SceneError{"", "a scene needs \"apps\", the list of installed apps"};
  }
  const json& apps = value["apps"];
  if (!apps.is_array()) fail("/apps", "a list of apps", apps);
  std::set<std::string> bundles;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    AppModel installed = app(apps[i], at("/apps", i), model);
    if (!bundles.insert(installed.bundle).second) {
      throw SceneError{
          at(at("/apps", i), "bundle"),
          "the bundle \"" + installed.bundle + "\" is listed twice"};
    }
    model.apps.push_back(std::move(installed));
  }
  // Before the springboard is added, so that app indices are the file's.
  checkScenePositions(model);
  addHomeScreen(model);
  return model;
}

// Watches the parser for a key given twice in one object, which the parser
// itself lets pass (the last one wins), and keeps the JSON Pointer path of
// the first such key. It follows the containers open at each event: for an
// object the keys seen and the key being read, for a list the index of the
// item being read.
class KeysOnce {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_.push_back(Open{true, {}, {}, 0});
        break;
      case Event::array_start:
        open_.push_back(Open{false, {}, {}, 0});
        break;
      case Event::key:
        if (!open_.empty() && parsed.is_string()) {
          Open& object = open_.back();
          object.key = parsed.get<std::string>();
          if (!object.keys.insert(object.key).second && !twice_) {
            twice_ = pathHere();
          }
        }
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open_.empty()) open_.pop_back();
        itemRead();
        break;
      case Event::value:
        itemRead();
        break;
    }
    return true;
  }

  // The path of the first key given twice, if any.
  const std::optional<std::string>& twice() const { return twice_; }

 private:
  struct Open {
    bool object = false;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };

  void itemRead() {
    if (!open_.empty() && !open_.back().object) ++open_.back().index;
  }

  std::string pathHere() const {
    std::string path;
    for (const Open& open : open_) {
      path = open.object ? at(path, open.key) : at(path, open.index);
    }
    return path;
  }

  std::vector<Open> open_;
  std::optional<std::string> twice_;
};

std::string located(const std::string& where, const SceneError& e) {
  return where + ": " + (e.path.empty() ? "" : e.path + ": ") + e.message;
}

// Runs one of the readers above, turning what it throws into an Error that
// names `where` (the file, or the caller's place).
template <typename Read>
auto guarded(const std::string& where, Read read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const SceneError& e) {
    return Error{located(where, e)};
  } catch (const std::exception& e) {
    return Error{where + ": " + e.what()};
  }
}

}  // namespace

std::vector<NodePtr> pathToIdentifier(const NodePtr& root,
                                      const std::string& identifier) {
  std::vector<NodePtr> path;
  if (identifier.empty()) return path;
  auto search = [&](auto& self, const NodePtr& node) -> bool {
    if (path.size() > kMaxWalkDepth) return false;
    path.push_back(node);
    if (node->identifier == identifier) return true;
    for (const auto& child : node->children) {
      if (self(self, child)) return true;
    }
    path.pop_back();
    return false;
  };
  search(search, root);
  return path;
}

Status checkScreenPositions(const std::vector<NodePtr>& ancestors,
                            const Node& node, const std::string& where) {
  Result<bool> checked = guarded(where, [&] {
    checkPlaced(node, "", landingUnder(ancestors));
    return true;
  });
  if (!checked.ok()) return checked.error();
  return {};
}

AppModel emptyApp(const std::string& bundle, const std::string& name,
                  const SceneModel& scene) {
  AppModel app;
  app.bundle = bundle;
  app.name = name;
  app.root = std::make_shared<Node>();
  app.root->type = ElementType::kApplication;
  app.root->label = name;
  app.root->frame = Rect{0, 0, scene.width, scene.height};
  return app;
}

void addHomeScreen(SceneModel& scene) {
  for (const AppModel& app : scene.apps) {
    if (app.bundle == kSpringboard) return;
  }
  // The home screen lies under every app.
  scene.apps.insert(scene.apps.begin(),
                    emptyApp(kSpringboard, kSpringboard, scene));
}

NodePtr cloneNode(const Node& source) {
  auto copy = std::make_shared<Node>(source);
  for (auto& child : copy->children) child = cloneNode(*child);
  return copy;
}

Result<SceneModel> parseScene(const std::string& text, const std::string& name,
                              const std::string& baseDir) {
  json value;
  KeysOnce keys;
  try {
    value = json::parse(text, std::ref(keys));
  } catch (const json::exception& e) {
    // The parser quotes the bytes it read, which may not be UTF-8.
    return Error{decodeUtf8(name + ": not valid JSON: " + e.what())};
  }
  if (keys.twice()) return Error{name + ": " + *keys.twice() + ": given twice"};
  return guarded(name, [&] { return scene(value, baseDir); });
}

Result<NodePtr> parseNode(const nlohmann::json& json,
                          const std::string& where) {
  return guarded(where, [&] { return node(json, "", 1); });
}

Result<Action> parseAction(const nlohmann::json& json,
                           const std::string& where) {
  return guarded(where, [&] { return action(json, "", 1); });
}

}  // namespace pelmot::platform::sim
