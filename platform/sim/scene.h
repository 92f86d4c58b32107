#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/json_reader.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "platform/sim/faults.h"

// The model of a scene: apps with their element trees, and the loader that
// turns scene JSON into it with errors that point at the bad value.
namespace pelmot::platform::sim {

struct Node;
using NodePtr = std::shared_ptr<Node>;

// Deepest nesting of nodes a scene may have (the scene loader refuses
// more, and the import of captures makes no more). The device walks trees
// recursively, so a bound keeps hostile scenes from exhausting the stack.
inline constexpr int kMaxSceneDepth = 200;

// Walks of a tree stop this deep: "show" actions may stack nodes further
// than a scene nests them at run time.
inline constexpr std::size_t kMaxWalkDepth = 1000;
static_assert(kMaxWalkDepth > kMaxSceneDepth);

// The screen of a scene that names none, in points.
inline constexpr double kDefaultScreenWidth = 390;
inline constexpr double kDefaultScreenHeight = 844;

// The name of the screen an app's `tree` gives.
inline constexpr char kMainScreen[] = "main";

// One `on_tap` action, checked when the scene is loaded.
struct Action {
  enum class Kind { kDismiss, kRemove, kShow, kSet, kState, kGo };
  Kind kind = Kind::kDismiss;
  std::optional<std::string> app;    // acts in this app instead
  std::string identifier;            // remove / set / show "into" (may be
                                     // empty for show: the app's root)
  NodePtr node;                      // show: the template, copied per run
  std::optional<std::string> label;  // set
  std::optional<NodeValue> value;    // set
  std::string bundle;                // state
  AppState to = AppState::kRunningForeground;  // state
  std::string screen;                          // go: the screen shown
  double delay = 0;    // go: seconds the app shows nothing first
  bool fresh = false;  // go: the screen as loaded, not as it was left
};

// Whether a touch stops at a node: it takes the touch (and may act on it),
// blocks it (stops there and acts on nothing), or lets it pass to what lies
// under the node.
enum class Touches { kTake, kBlock, kPass };

// How a node of this type meets a touch when it has neither a `touches` key
// nor `on_tap` actions: controls take it, bars and the keyboard block it,
// and what only holds, shows or lays out other nodes lets it pass.
Touches touchesByType(ElementType type);

// What a node of a few kinds has beside what every node has: kept apart, so
// that the many nodes without any of it stay small.
struct NodeExtras {
  std::optional<std::string> placeholder;
  std::vector<Action> onTap;

  // Fields.
  double focusDelay = 0;
  bool refusesFocus = false;
  bool selectAll = true;
  bool rejectsText = false;
  std::optional<std::size_t> maxLength;

  // Web views: page size (absent: the view's own size) and scroll position.
  std::optional<Vector> content;
  Vector offset;
};

// One element of an app's tree. Frames of nodes inside a web view are page
// coordinates of the outermost web view.
//
// What every walk reads at every node comes first, so that it lies in one
// cache line or two: the life span, the children and the type.
struct Node {
  std::optional<double> after;
  std::optional<double> until;
  std::vector<NodePtr> children;
  ElementType type = ElementType::kOther;
  bool ticks = false;
  // False: hidden or fully transparent. Snapshots keep the node, but it and
  // its subtree take no touches.
  bool visible = true;
  std::optional<Touches> touches;  // absent: as its type and actions say
  Rect frame;
  std::string label;
  std::string identifier;
  NodeValue value;
  // What only some nodes have; a copy of the node copies it too.
  const NodeExtras& more() const { return extras_ ? *extras_ : kNoExtras; }
  NodeExtras& edit() {
    if (!extras_) extras_ = std::make_unique<NodeExtras>();
    return *extras_;
  }

  // Web views: the page's size, and the largest offset scrolling reaches.
  Vector pageSize() const {
    return more().content.value_or(Vector{frame.width, frame.height});
  }
  Vector maxOffset() const {
    const Vector size = pageSize();
    return Vector{std::max(0.0, size.dx - frame.width),
                  std::max(0.0, size.dy - frame.height)};
  }

 private:
  // Holds a node's extras, and copies them with the node.
  class ExtrasBox {
   public:
    ExtrasBox() = default;
    ExtrasBox(const ExtrasBox& other)
        : extras_(other.extras_ ? std::make_unique<NodeExtras>(*other.extras_)
                                : nullptr) {}
    ExtrasBox& operator=(const ExtrasBox& other) {
      if (this != &other) *this = ExtrasBox(other);
      return *this;
    }
    ExtrasBox(ExtrasBox&&) noexcept = default;
    ExtrasBox& operator=(ExtrasBox&&) noexcept = default;
    explicit operator bool() const { return extras_ != nullptr; }
    NodeExtras& operator*() const { return *extras_; }
    ExtrasBox& operator=(std::unique_ptr<NodeExtras> made) {
      extras_ = std::move(made);
      return *this;
    }

   private:
    std::unique_ptr<NodeExtras> extras_;
  };

  static const NodeExtras kNoExtras;
  ExtrasBox extras_;
};

// A deep copy of a node and its subtree, made in pre-order (actions share
// their templates, which are never changed).
NodePtr cloneNode(const Node& node);

struct KeyboardSettings {
  double height = 291;
  bool accessory = true;
  bool ignoresDone = false;
  bool dropsAccessory = false;
  double showDelay = 0;
};

// One of an app's screens beside its `tree`: the nodes under the app's
// root while it is shown, as loaded.
struct ScreenModel {
  std::string name;
  std::vector<NodePtr> nodes;
};

struct AppModel {
  std::string bundle;
  std::string name;
  AppState state = AppState::kRunningForeground;
  NodePtr root;  // type application; its children are the scene's tree
  KeyboardSettings keyboard;
  double snapshotDelay = 0;
  // Snapshots still to fail: -1 every one, 0 none, N the next N.
  std::int64_t snapshotFails = 0;
  std::vector<ScreenModel> screens;  // by name; never "main"
  // Whether any screen change reaches the app (a "go" acts in it), so that
  // the device keeps its tree as loaded for a fresh "main".
  bool changesScreens = false;

  // The screen named `name` as loaded (for "main", the children of
  // `root` as the loader made them), or null when the app has none.
  const std::vector<NodePtr>* screenNamed(const std::string& name) const;
};

struct SceneModel {
  double width = kDefaultScreenWidth;
  double height = kDefaultScreenHeight;
  std::vector<std::string> languages{"en"};
  std::optional<std::string> systemRoot;  // already resolved
  std::vector<AppModel> apps;             // z-order, bottom first
  std::vector<FaultRule> faults;          // the scene's fault schedule
};

// An app of `scene` in front with an empty tree: its root, of type
// application, is labelled `name` and spans the screen.
AppModel emptyApp(const std::string& bundle, const std::string& name,
                  const SceneModel& scene);

// Adds the home screen's app, empty and under every other app, when the
// scene does not install it.
void addHomeScreen(SceneModel& scene);

// The first node (pre-order, alive or not) whose identifier is
// `identifier`, with its ancestors: root first, the node last. Empty when
// there is none, or when `identifier` is empty.
std::vector<NodePtr> pathToIdentifier(const NodePtr& root,
                                      const std::string& identifier);

// Checks that `node` and its subtree would lie at finite screen positions
// once appended to the last of `ancestors` (an app's root first), at every
// scroll offset the page around them can reach. The loader checks scenes
// the same way. On failure the message is "WHERE: /path: why", the path
// leading from `node` to the bad value.
Status checkScreenPositions(const std::vector<NodePtr>& ancestors,
                            const Node& node, const std::string& where);

// The loader's own check of a whole scene as read, before the home screen is
// added: every app's tree, and every node its "show" actions would append.
// Throws JsonError naming the first bad value's path.
void checkScenePositions(const SceneModel& scene);

// Loads a scene from JSON text. `name` stands for the file in messages;
// `baseDir` resolves a relative "system_root". On failure the message is
// "NAME: /json/path: what was expected, got VALUE" (or a parse error).
// Frames, offsets and page sizes that would put a node, or a node a "show"
// action appends where it would land now, at a screen position that is
// not finite are refused at their path.
Result<SceneModel> parseScene(const std::string& text, const std::string& name,
                              const std::string& baseDir);

// Reads one node (with its subtree) as a scene would hold it, for nodes
// added while the device runs. `where` prefixes paths in messages.
Result<NodePtr> parseNode(const nlohmann::json& json, const std::string& where);

// Reads one node as a scene holds it, for the readers of other parts of a
// scene (a fault schedule's "show"); throws a JsonError where it is wrong.
NodePtr readNode(const JsonAt& value);

// Reads one action, for actions performed by tests while the device runs.
Result<Action> parseAction(const nlohmann::json& json,
                           const std::string& where);

}  // namespace pelmot::platform::sim
