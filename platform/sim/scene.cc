/*
 * Turns scene JSON into the model of apps, screens, nodes and actions, and holds helpers that
 * build, look up or copy parts of it. Reading is recursive descent: a reader takes a JSON value
 * with its path and yields a finished piece or throws, and readJson turns the throw into an error
 * result for the parse functions. "go" actions may name an app listed later, so a scene's apps
 * gather them in one shared list. Once the apps are read, the steps that span them run in a fixed
 * order: "go" targets, positions, adding the home screen, fault rules.
 */
#include "platform/sim/scene.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "platform/element_types.h"
#include "platform/json_reader.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// Largest number of seconds a delay or time in a scene may give; beyond it
// the clock arithmetic would overflow.
constexpr double kMaxSeconds = 1e7;

// The loader's checks throw JsonError (see platform/json_reader.h) and the
// entry points below turn it into an Error: they read best as straight-line
// code.

double seconds(const JsonAt& value) {
  const json& v = value.json();
  // The type test comes first because get<double>() on a string would raise the JSON library's own
  // exception, which carries no scene path. Both bounds are allowed.
  if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > kMaxSeconds) {
    value.fail("a number of seconds from 0 to 10000000");
  }
  return v.get<double>();
}

// Exactly `count` numbers, none of them negative.
std::vector<double> sizes(const JsonAt& value, std::size_t count,
                          std::string_view expected) {
  std::vector<double> out = value.numbers(count, expected);
  for (double n : out) {
    if (n < 0) value.fail(expected);
  }
  return out;
}

// Booleans are stored as numbers, true as 1.0 and false as 0.0, so a later reader of the value
// cannot tell true from 1. Null, lists and objects are refused.
NodeValue nodeValue(const JsonAt& value) {
  const json& v = value.json();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  // A json value built in code can hold an infinity or NaN, so a number has to pass this test too.
  if (v.is_number() && std::isfinite(v.get<double>())) {
    return v.get<double>();
  }
  value.fail("a string, number or boolean");
}

ElementType elementType(const JsonAt& value) {
  const std::string expected = "a known element type name or a number 1 to 82";
  const json& v = value.json();
  if (v.is_string()) {
    if (auto type = elementTypeNamed(v.get<std::string>())) return *type;
    value.fail(expected);
  }
  if (v.is_number()) {
    // 9.0 is the number 9, as for the scene's other whole numbers.
    const double n = v.get<double>();
    // The range is tested before the cast, since converting a double too large for int is
    // undefined. So 82 passes, while 0, 9.5 and 1e300 fall through to the failure below.
    if (n >= 1 && n <= 82 && n == std::floor(n)) {
      return static_cast<ElementType>(static_cast<int>(n));
    }
  }
  value.fail(expected);
}

// A "go" read, to be checked once every app's screens are known.
struct GoCheck {
  std::string path;    // of the "go" value
  std::string app;     // the app it acts in
  std::string screen;  // the screen it shows
};

// What the loader knows while it reads an app's nodes: whose they are (the
// app their actions act in by default) and where the "go" actions read so
// far are to be checked. Absent for nodes read alone, whose "go" actions
// are checked when they run.
struct Reading {
  std::string app;
  // Borrowed from scene(), whose list outlives the reading of its apps.
  std::vector<GoCheck>* goes = nullptr;
};

// Declared early because node() and action() call each other: a node holds "on_tap" actions, and a
// "show" action holds a node.
NodePtr node(const JsonAt& value, int depth, const Reading* reading);

// The keys of a "go" action, read into `parsed`.
void goAction(const JsonAt& value, const JsonAt& go, Action& parsed,
              const Reading* reading) {
  value.onlyKeys({"go", "delay", "fresh", "app"});
  parsed.kind = Action::Kind::kGo;
  parsed.screen = go.text("a screen name");
  if (parsed.screen.empty()) go.fail("a screen name");
  if (auto delay = value.find("delay")) parsed.delay = seconds(*delay);
  if (auto fresh = value.find("fresh")) parsed.fresh = fresh->flag();
  // The target is worked out now, while the surrounding app is known: in app "a", a "go" without
  // "app" is recorded for "a", and one with "app": "b" for "b". The path is kept so that a failure
  // found later still points at this value.
  if (reading && reading->goes) {
    reading->goes->push_back(
        {go.path(), parsed.app.value_or(reading->app), parsed.screen});
  }
}

// The first key found, in the order tested here, picks the kind, and that branch then limits the
// keys. With both "remove" and "set" present the action is read as a "remove", and "set" is
// refused as a stray key.
Action action(const JsonAt& value, int depth, const Reading* reading) {
  value.object();
  Action parsed;
  // Read before the branches, because "show" and "go" use it to decide which app their contents
  // belong to.
  if (auto app = value.find("app")) parsed.app = app->text();
  if (auto dismiss = value.find("dismiss")) {
    value.onlyKeys({"dismiss", "app"});
    // "dismiss" is a bare marker, so false is refused rather than read as an action that does
    // nothing.
    if (!dismiss->flag()) dismiss->fail("true");
    parsed.kind = Action::Kind::kDismiss;
  } else if (auto remove = value.find("remove")) {
    value.onlyKeys({"remove", "app"});
    parsed.kind = Action::Kind::kRemove;
    parsed.identifier = remove->text();
  } else if (auto show = value.find("show")) {
    value.onlyKeys({"show", "into", "app"});
    parsed.kind = Action::Kind::kShow;
    // The node shown acts in the app it is shown in.
    Reading shownIn;
    // Example: an action in app "a" with "app": "b" shows a node whose own "go" names no app; that
    // "go" is checked against the screens of "b". The local Reading may be passed by address
    // because node() keeps no pointer to it after returning.
    if (reading) shownIn = {parsed.app.value_or(reading->app), reading->goes};
    // The shown node counts as one level below the node holding the action, so a chain of "show"
    // actions inside shown nodes runs into the same depth limit as nested children.
    parsed.node = node(*show, depth + 1, reading ? &shownIn : nullptr);
    if (auto into = value.find("into")) parsed.identifier = into->text();
  } else if (auto set = value.find("set")) {
    value.onlyKeys({"set", "label", "value", "app"});
    parsed.kind = Action::Kind::kSet;
    parsed.identifier = set->text();
    if (auto label = value.find("label")) parsed.label = label->text();
    if (auto v = value.find("value")) parsed.value = nodeValue(*v);
    // Tests whether the keys were given, not what they hold: an empty label is a valid change.
    if (!parsed.label && !parsed.value) {
      value.error("a \"set\" action needs \"label\" or \"value\"");
    }
  } else if (auto state = value.find("state")) {
    value.onlyKeys({"state", "to", "app"});
    parsed.kind = Action::Kind::kState;
    parsed.bundle = state->text();
    // The range 0 to 4 is enforced before the cast, so a number outside it never becomes an
    // AppState.
    parsed.to = static_cast<AppState>(
        value.required("to", "a \"state\" action needs \"to\" (0 to 4)")
            .integer(0, 4));
  } else if (auto go = value.find("go")) {
    goAction(value, *go, parsed, reading);
  } else {
    value.error(
        "expected an action with one of \"dismiss\", \"remove\", \"show\", "
        "\"set\", \"state\" or \"go\", got " +
        shownJson(value.json()));
  }
  return parsed;
}

// The keys of a field's behaviour, read into `parsed`.
void fieldSettings(const JsonAt& value, Node& parsed) {
  // edit() allocates a node's extras on first use, so it is called only under a key that is
  // present. Calling it up front would give every node its own block and lose the sharing of
  // defaults through more().
  if (auto delay = value.find("focus_delay")) {
    parsed.edit().focusDelay = seconds(*delay);
  }
  if (auto refuses = value.find("refuses_focus")) {
    parsed.edit().refusesFocus = refuses->flag();
  }
  if (auto selectAll = value.find("select_all")) {
    parsed.edit().selectAll = selectAll->flag();
  }
  if (auto rejects = value.find("rejects_text")) {
    parsed.edit().rejectsText = rejects->flag();
  }
  if (auto maxLength = value.find("max_length")) {
    // The lower bound of 0 keeps a negative number from wrapping to a huge size_t. A limit of 0 is
    // kept as a real limit, distinct from an absent one.
    parsed.edit().maxLength =
        static_cast<std::size_t>(maxLength->integer(0, 1000000000));
  }
}

NodePtr node(const JsonAt& value, int depth, const Reading* reading) {
  // Top-level nodes start at depth 1, so level 200 is read and level 201 is refused before
  // anything in it is looked at. The app's root is not counted.
  if (depth > kMaxSceneDepth) {
    value.error("nodes nest deeper than " + std::to_string(kMaxSceneDepth) +
                " levels");
  }
  value.object().onlyKeys(
      {"type",          "frame",      "label",        "identifier",
       "placeholder",   "value",      "children",     "on_tap",
       "after",         "until",      "ticks",        "focus_delay",
       "refuses_focus", "select_all", "rejects_text", "max_length",
       "content",       "offset",     "touches",      "visible"});
  auto parsed = std::make_shared<Node>();
  parsed->type = elementType(value.required("type", "a node needs a \"type\""));
  if (auto frame = value.find("frame")) parsed->frame = frame->frame();
  if (auto label = value.find("label")) parsed->label = label->text();
  if (auto identifier = value.find("identifier")) {
    parsed->identifier = identifier->text();
  }
  if (auto placeholder = value.find("placeholder")) {
    parsed->edit().placeholder = placeholder->text();
  }
  if (auto v = value.find("value")) parsed->value = nodeValue(*v);
  if (auto children = value.find("children")) {
    for (const JsonAt& child : children->items("a list of nodes")) {
      parsed->children.push_back(node(child, depth + 1, reading));
    }
  }
  if (auto actions = value.find("on_tap")) {
    for (const JsonAt& item : actions->items("a list of actions")) {
      // Passes this node's own depth; action() adds the level for a node it shows.
      parsed->edit().onTap.push_back(action(item, depth, reading));
    }
  }
  if (auto after = value.find("after")) parsed->after = seconds(*after);
  if (auto until = value.find("until")) parsed->until = seconds(*until);
  if (auto ticks = value.find("ticks")) parsed->ticks = ticks->flag();
  fieldSettings(value, *parsed);
  if (auto visible = value.find("visible")) parsed->visible = visible->flag();
  if (auto content = value.find("content")) {
    const auto size = sizes(*content, 2, "[width, height], not negative");
    parsed->edit().content = Vector{size[0], size[1]};
  }
  if (auto offset = value.find("offset")) {
    // Read without the sign check that "content" gets, so a negative scroll position is accepted
    // here.
    const auto xy = offset->numbers(2, "[x, y]");
    parsed->edit().offset = Vector{xy[0], xy[1]};
  }
  if (auto touches = value.find("touches")) {
    // A value that is not a string matches none of the words below and so ends in the same
    // failure, which lists the three choices.
    const std::string how =
        touches->json().is_string() ? touches->text() : std::string();
    if (how == "take") {
      parsed->touches = Touches::kTake;
    } else if (how == "block") {
      parsed->touches = Touches::kBlock;
    } else if (how == "pass") {
      parsed->touches = Touches::kPass;
    } else {
      touches->fail("\"take\", \"block\" or \"pass\"");
    }
  }
  return parsed;
}

KeyboardSettings keyboard(const JsonAt& value) {
  value.object().onlyKeys(
      {"height", "accessory", "ignores_done", "drops_accessory", "show_delay"});
  // Starts from the struct's defaults, so a key left out keeps its value, such as a height of 291.
  KeyboardSettings settings;
  if (auto height = value.find("height")) {
    settings.height = height->number();
    if (settings.height < 0) height->fail("a height not negative");
  }
  if (auto accessory = value.find("accessory")) {
    settings.accessory = accessory->flag();
  }
  if (auto ignoresDone = value.find("ignores_done")) {
    settings.ignoresDone = ignoresDone->flag();
  }
  if (auto dropsAccessory = value.find("drops_accessory")) {
    settings.dropsAccessory = dropsAccessory->flag();
  }
  if (auto delay = value.find("show_delay")) {
    settings.showDelay = seconds(*delay);
  }
  return settings;
}

// The app's screens beside "main", each a list of nodes as "tree" is.
std::vector<ScreenModel> screens(const JsonAt& value, const Reading& reading) {
  value.object();
  std::vector<ScreenModel> out;
  for (const auto& [name, nodes] : value.members()) {
    if (name.empty()) nodes.error("a screen needs a name");
    // screenNamed() answers "main" from the root before it looks at this list, so a screen of that
    // name could never be reached.
    if (name == kMainScreen) {
      nodes.error("\"main\" is the app's \"tree\", not one of its screens");
    }
    ScreenModel screen{name, {}};
    for (const JsonAt& item : nodes.items("a list of nodes")) {
      screen.nodes.push_back(node(item, 1, &reading));
    }
    out.push_back(std::move(screen));
  }
  return out;
}

AppModel app(const JsonAt& value, const SceneModel& scene,
             std::vector<GoCheck>& goes) {
  value.object().onlyKeys({"bundle", "name", "state", "tree", "keyboard",
                           "snapshot_delay", "snapshot_fails", "screens"});
  AppModel model;
  const JsonAt bundle = value.required("bundle", "an app needs a \"bundle\"");
  model.bundle = bundle.text();
  if (model.bundle.empty()) bundle.fail("a bundle identifier");
  const std::optional<JsonAt> name = value.find("name");
  model.name = name ? name->text() : model.bundle;
  if (auto state = value.find("state")) {
    model.state = static_cast<AppState>(state->integer(0, 4));
  }
  // Only the root is taken from the empty app. Its frame comes from the scene's size, so scene()
  // has to read "screen" before any app: with [320, 568] the root spans 320 by 568.
  model.root = emptyApp(model.bundle, model.name, scene).root;
  const Reading reading{model.bundle, &goes};
  if (auto tree = value.find("tree")) {
    for (const JsonAt& item : tree->items("a list of nodes")) {
      model.root->children.push_back(node(item, 1, &reading));
    }
  }
  if (auto named = value.find("screens")) {
    model.screens = screens(*named, reading);
  }
  if (auto settings = value.find("keyboard")) {
    model.keyboard = keyboard(*settings);
  }
  if (auto delay = value.find("snapshot_delay")) {
    model.snapshotDelay = seconds(*delay);
  }
  if (auto fails = value.find("snapshot_fails")) {
    // true becomes -1 (every snapshot fails), false becomes 0, and 3 means the next three. A
    // number cannot spell -1, since the range starts at 0.
    if (fails->json().is_boolean()) {
      model.snapshotFails = fails->flag() ? -1 : 0;
    } else if (fails->json().is_number()) {
      model.snapshotFails = fails->integer(0, 1000000000);
    } else {
      fails->fail("true, false or a number of snapshots");
    }
  }
  return model;
}

// Every "go" read shows a screen its app has; the apps a "go" acts in keep
// their trees as loaded.
void checkGoes(SceneModel& scene, const std::vector<GoCheck>& goes) {
  for (const GoCheck& go : goes) {
    auto app = std::find_if(
        scene.apps.begin(), scene.apps.end(),
        [&go](const AppModel& model) { return model.bundle == go.app; });
    // The missing app is tested first, as the end iterator must not be dereferenced. "main" is
    // found in any listed app, because app() gives each one a root.
    if (app == scene.apps.end() || !app->screenNamed(go.screen)) {
      throw JsonError{go.path,
                      decodeUtf8("the app \"" + go.app + "\" has no screen \"" +
                                 go.screen + "\"")};
    }
    // Marks the app the "go" acts in, which need not be the app whose node holds the action.
    app->changesScreens = true;
  }
  // Actions parsed while the device runs never pass through this list, so having screens of its
  // own is enough to mark an app.
  for (AppModel& app : scene.apps) {
    if (!app.screens.empty()) app.changesScreens = true;
  }
}

SceneModel scene(const JsonAt& value, const std::string& baseDir) {
  value.object().onlyKeys(
      {"$schema", "screen", "languages", "system_root", "apps", "faults"});
  SceneModel model;
  if (auto screen = value.find("screen")) {
    constexpr std::string_view kScreen = "[width, height], both above 0";
    const auto size = sizes(*screen, 2, kScreen);
    if (size[0] <= 0 || size[1] <= 0) screen->fail(kScreen);
    model.width = size[0];
    model.height = size[1];
  }
  if (auto languages = value.find("languages")) {
    // The given list replaces the default "en" instead of adding to it.
    model.languages.clear();
    for (const JsonAt& item : languages->items("a list of language tags")) {
      std::string tag = item.text();
      if (tag.empty()) item.fail("a language tag");
      model.languages.push_back(std::move(tag));
    }
  }
  if (auto systemRoot = value.find("system_root")) {
    std::filesystem::path root = systemRoot->text();
    if (root.is_relative()) root = std::filesystem::path(baseDir) / root;
    // Resolves "." and ".." by text alone, without looking at the disk: base "/scenes" with
    // "../root" gives "/root".
    model.systemRoot = root.lexically_normal().string();
  }
  const JsonAt apps = value.required(
      "apps", "a scene needs \"apps\", the list of installed apps");
  std::set<std::string> bundles;
  std::vector<GoCheck> goes;
  for (const JsonAt& item : apps.items("a list of apps")) {
    AppModel installed = app(item, model, goes);
    // Keeps bundles unique, so lookups that stop at the first match, such as the one in
    // checkGoes(), have one possible answer. The error points at the second listing.
    if (!bundles.insert(installed.bundle).second) {
      throw JsonError{
          jsonPath(item.path(), "bundle"),
          "the bundle \"" + installed.bundle + "\" is listed twice"};
    }
    model.apps.push_back(std::move(installed));
  }
  checkGoes(model, goes);
  // Before the springboard is added, so that app indices are the file's.
  checkScenePositions(model);
  // The "go" check has already run, so a "go" may act in the springboard only when the scene lists
  // that app itself.
  addHomeScreen(model);
  if (auto faults = value.find("faults")) {
    model.faults = readFaultRules(*faults);
    std::vector<std::string> installed;
    // Gathered after the home screen is added, so its bundle counts as installed even when the
    // file does not list it.
    for (const auto& app : model.apps) installed.push_back(app.bundle);
    if (auto unknown = unknownFaultApp(model.faults, installed, "/faults")) {
      throw *unknown;
    }
  }
  return model;
}

}  // namespace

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

const NodeExtras Node::kNoExtras{};

// The result points into this model and is not a copy: it must not be used after the model is gone
// or its lists of screens are changed.
const std::vector<NodePtr>* AppModel::screenNamed(
    const std::string& wanted) const {
  if (wanted == kMainScreen) return root ? &root->children : nullptr;
  for (const ScreenModel& screen : screens) {
    if (screen.name == wanted) return &screen.nodes;
  }
  return nullptr;
}

NodePtr cloneNode(const Node& source) {
  auto copy = std::make_shared<Node>(source);
  // The copy made above still shares its children with the source; replacing each pointer with a
  // clone separates the two trees. Children must not be null, as they are dereferenced.
  for (auto& child : copy->children) child = cloneNode(*child);
  return copy;
}

Result<SceneModel> parseScene(const std::string& text, const std::string& name,
                              const std::string& baseDir) {
  // Parsing the text and reading the scene both happen inside the callback, so either failure is
  // reported with the name in front.
  return readJson(name + ": ", [&] {
    const json value = parseJson(text);
    return scene(JsonAt(value), baseDir);
  });
}

Result<NodePtr> parseNode(const nlohmann::json& json,
                          const std::string& where) {
  // With no Reading, a "go" inside the node is accepted without a look at whether its screen
  // exists.
  return readJson(where + ": ", [&] { return node(JsonAt(json), 1, nullptr); });
}

NodePtr readNode(const JsonAt& value) { return node(value, 1, nullptr); }

Result<Action> parseAction(const nlohmann::json& json,
                           const std::string& where) {
  // The action sits at depth 1, so a node it shows starts at 2 and may hold 199 levels, itself
  // included.
  return readJson(where + ": ",
                  [&] { return action(JsonAt(json), 1, nullptr); });
}

}  // namespace pelmot::platform::sim
