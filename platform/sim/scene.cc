#include "platform/sim/scene.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "platform/sim/element_types.h"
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
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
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

std::vector<double> numbers(const json& value, const std::string& path,
                            std::size_t count, const std::string& expected,
                            bool nonNegativeFrom2 = false,
                            bool allNonNegative = false) {
  if (!value.is_array() || value.size() != count) fail(path, expected, value);
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    const json& v = value[i];
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
      fail(path, expected, value);
    }
    const double d = v.get<double>();
    if ((allNonNegative || (nonNegativeFrom2 && i >= 2)) && d < 0) {
      fail(path, expected, value);
    }
    out.push_back(d);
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
  Action a;
  if (value.contains("app")) a.app = text(value["app"], at(path, "app"));
  if (value.contains("dismiss")) {
    onlyKeys(value, path, {"dismiss", "app"});
    if (!flag(value["dismiss"], at(path, "dismiss"))) {
      fail(at(path, "dismiss"), "true", value["dismiss"]);
    }
    a.kind = Action::Kind::kDismiss;
  } else if (value.contains("remove")) {
    onlyKeys(value, path, {"remove", "app"});
    a.kind = Action::Kind::kRemove;
    a.identifier = text(value["remove"], at(path, "remove"));
  } else if (value.contains("show")) {
    onlyKeys(value, path, {"show", "into", "app"});
    a.kind = Action::Kind::kShow;
    a.node = node(value["show"], at(path, "show"), depth + 1);
    if (value.contains("into")) {
      a.identifier = text(value["into"], at(path, "into"));
    }
  } else if (value.contains("set")) {
    onlyKeys(value, path, {"set", "label", "value", "app"});
    a.kind = Action::Kind::kSet;
    a.identifier = text(value["set"], at(path, "set"));
    if (value.contains("label")) {
      a.label = text(value["label"], at(path, "label"));
    }
    if (value.contains("value")) {
      a.value = nodeValue(value["value"], at(path, "value"));
    }
    if (!a.label && !a.value) {
      throw SceneError{path, "a \"set\" action needs \"label\" or \"value\""};
    }
  } else if (value.contains("state")) {
    onlyKeys(value, path, {"state", "to", "app"});
    a.kind = Action::Kind::kState;
    a.bundle = text(value["state"], at(path, "state"));
    if (!value.contains("to")) {
      throw SceneError{path, "a \"state\" action needs \"to\" (0 to 4)"};
    }
    a.to = static_cast<AppState>(integer(value["to"], at(path, "to"), 0, 4));
  } else {
    throw SceneError{path,
                     "expected an action with one of \"dismiss\", \"remove\", "
                     "\"show\", \"set\" or \"state\", got " +
                         shown(value)};
  }
  return a;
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
            "content", "offset"});
  auto n = std::make_shared<Node>();
  if (!value.contains("type")) {
    throw SceneError{path, "a node needs a \"type\""};
  }
  n->type = elementType(value["type"], at(path, "type"));
  if (value.contains("frame")) {
    auto f = numbers(value["frame"], at(path, "frame"), 4,
                     "[x, y, width, height] with width and height not "
                     "negative",
                     true);
    n->frame = Rect{f[0], f[1], f[2], f[3]};
  }
  if (value.contains("label"))
    n->label = text(value["label"], at(path, "label"));
  if (value.contains("identifier")) {
    n->identifier = text(value["identifier"], at(path, "identifier"));
  }
  if (value.contains("placeholder")) {
    n->placeholder = text(value["placeholder"], at(path, "placeholder"));
  }
  if (value.contains("value"))
    n->value = nodeValue(value["value"], at(path, "value"));
  if (value.contains("children")) {
    const json& children = value["children"];
    const std::string p = at(path, "children");
    if (!children.is_array()) fail(p, "a list of nodes", children);
    for (std::size_t i = 0; i < children.size(); ++i) {
      n->children.push_back(node(children[i], at(p, i), depth + 1));
    }
  }
  if (value.contains("on_tap")) {
    const json& actions = value["on_tap"];
    const std::string p = at(path, "on_tap");
    if (!actions.is_array()) fail(p, "a list of actions", actions);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      n->onTap.push_back(action(actions[i], at(p, i), depth));
    }
  }
  if (value.contains("after"))
    n->after = seconds(value["after"], at(path, "after"));
  if (value.contains("until"))
    n->until = seconds(value["until"], at(path, "until"));
  if (value.contains("ticks"))
    n->ticks = flag(value["ticks"], at(path, "ticks"));
  if (value.contains("focus_delay")) {
    n->focusDelay = seconds(value["focus_delay"], at(path, "focus_delay"));
  }
  if (value.contains("refuses_focus")) {
    n->refusesFocus = flag(value["refuses_focus"], at(path, "refuses_focus"));
  }
  if (value.contains("select_all")) {
    n->selectAll = flag(value["select_all"], at(path, "select_all"));
  }
  if (value.contains("rejects_text")) {
    n->rejectsText = flag(value["rejects_text"], at(path, "rejects_text"));
  }
  if (value.contains("max_length")) {
    n->maxLength = static_cast<std::size_t>(
        integer(value["max_length"], at(path, "max_length"), 0, 1000000000));
  }
  if (value.contains("content")) {
    auto c = numbers(value["content"], at(path, "content"), 2,
                     "[width, height], not negative", false, true);
    n->content = Vector{c[0], c[1]};
  }
  if (value.contains("offset")) {
    auto o = numbers(value["offset"], at(path, "offset"), 2, "[x, y]");
    n->offset = Vector{o[0], o[1]};
  }
  return n;
}

KeyboardSettings keyboard(const json& value, const std::string& path) {
  object(value, path);
  onlyKeys(
      value, path,
      {"height", "accessory", "ignores_done", "drops_accessory", "show_delay"});
  KeyboardSettings k;
  if (value.contains("height")) {
    const double h = number(value["height"], at(path, "height"));
    if (h < 0)
      fail(at(path, "height"), "a height not negative", value["height"]);
    k.height = h;
  }
  if (value.contains("accessory")) {
    k.accessory = flag(value["accessory"], at(path, "accessory"));
  }
  if (value.contains("ignores_done")) {
    k.ignoresDone = flag(value["ignores_done"], at(path, "ignores_done"));
  }
  if (value.contains("drops_accessory")) {
    k.dropsAccessory =
        flag(value["drops_accessory"], at(path, "drops_accessory"));
  }
  if (value.contains("show_delay")) {
    k.showDelay = seconds(value["show_delay"], at(path, "show_delay"));
  }
  return k;
}

AppModel app(const json& value, const std::string& path,
             const SceneModel& scene) {
  object(value, path);
  onlyKeys(value, path,
           {"bundle", "name", "state", "tree", "keyboard", "snapshot_delay",
            "snapshot_fails"});
  AppModel a;
  if (!value.contains("bundle")) {
    throw SceneError{path, "an app needs a \"bundle\""};
  }
  a.bundle = text(value["bundle"], at(path, "bundle"));
  if (a.bundle.empty()) {
    fail(at(path, "bundle"), "a bundle identifier", value["bundle"]);
  }
  a.name =
      value.contains("name") ? text(value["name"], at(path, "name")) : a.bundle;
  if (value.contains("state")) {
    a.state =
        static_cast<AppState>(integer(value["state"], at(path, "state"), 0, 4));
  }
  a.root = std::make_shared<Node>();
  a.root->type = ElementType::kApplication;
  a.root->label = a.name;
  a.root->frame = Rect{0, 0, scene.width, scene.height};
  if (value.contains("tree")) {
    const json& tree = value["tree"];
    const std::string p = at(path, "tree");
    if (!tree.is_array()) fail(p, "a list of nodes", tree);
    for (std::size_t i = 0; i < tree.size(); ++i) {
      a.root->children.push_back(node(tree[i], at(p, i), 1));
    }
  }
  if (value.contains("keyboard")) {
    a.keyboard = keyboard(value["keyboard"], at(path, "keyboard"));
  }
  if (value.contains("snapshot_delay")) {
    a.snapshotDelay =
        seconds(value["snapshot_delay"], at(path, "snapshot_delay"));
  }
  if (value.contains("snapshot_fails")) {
    const json& f = value["snapshot_fails"];
    const std::string p = at(path, "snapshot_fails");
    if (f.is_boolean()) {
      a.snapshotFails = f.get<bool>() ? -1 : 0;
    } else if (f.is_number()) {
      a.snapshotFails = integer(f, p, 0, 1000000000);
    } else {
      fail(p, "true, false or a number of snapshots", f);
    }
  }
  return a;
}

SceneModel scene(const json& value, const std::string& baseDir) {
  object(value, "");
  onlyKeys(value, "",
           {"$schema", "screen", "languages", "system_root", "apps"});
  SceneModel s;
  if (value.contains("screen")) {
    auto wh = numbers(value["screen"], "/screen", 2,
                      "[width, height], both above 0", false, true);
    if (wh[0] <= 0 || wh[1] <= 0) {
      fail("/screen", "[width, height], both above 0", value["screen"]);
    }
    s.width = wh[0];
    s.height = wh[1];
  }
  if (value.contains("languages")) {
    const json& l = value["languages"];
    if (!l.is_array()) fail("/languages", "a list of language tags", l);
    s.languages.clear();
    for (std::size_t i = 0; i < l.size(); ++i) {
      std::string tag = text(l[i], at("/languages", i));
      if (tag.empty()) fail(at("/languages", i), "a language tag", l[i]);
      s.languages.push_back(std::move(tag));
    }
  }
  if (value.contains("system_root")) {
    std::filesystem::path root = text(value["system_root"], "/system_root");
    if (root.is_relative()) root = std::filesystem::path(baseDir) / root;
    s.systemRoot = root.lexically_normal().string();
  }
  if (!value.contains("apps")) {
    throw SceneError{"", "a scene needs \"apps\", the list of installed apps"};
  }
  const json& apps = value["apps"];
  if (!apps.is_array()) fail("/apps", "a list of apps", apps);
  std::set<std::string> bundles;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    AppModel a = app(apps[i], at("/apps", i), s);
    if (!bundles.insert(a.bundle).second) {
      throw SceneError{at(at("/apps", i), "bundle"),
                       "the bundle \"" + a.bundle + "\" is listed twice"};
    }
    s.apps.push_back(std::move(a));
  }
  if (!bundles.count(kSpringboard)) {
    AppModel springboard;
    springboard.bundle = springboard.name = kSpringboard;
    springboard.root = std::make_shared<Node>();
    springboard.root->type = ElementType::kApplication;
    springboard.root->label = kSpringboard;
    springboard.root->frame = Rect{0, 0, s.width, s.height};
    // The home screen lies under every app.
    s.apps.insert(s.apps.begin(), std::move(springboard));
  }
  return s;
}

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

NodePtr cloneNode(const Node& source) {
  auto copy = std::make_shared<Node>(source);
  for (auto& child : copy->children) child = cloneNode(*child);
  return copy;
}

Result<SceneModel> parseScene(const std::string& text, const std::string& name,
                              const std::string& baseDir) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // The parser quotes the bytes it read, which may not be UTF-8.
    return Error{decodeUtf8(name + ": not valid JSON: " + e.what())};
  }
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
