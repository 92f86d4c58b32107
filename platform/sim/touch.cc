// Touches: which app and node a point on the screen reaches, what a tap
// there does (focus, "Done", the node's actions), and drags that scroll web
// pages.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/sim/core.h"

namespace pelmot::platform::sim {
namespace field = record_field;
namespace {

// Names a "show" action's node in what stops it from being shown.
constexpr char kShownNode[] = "Cannot show the node of a \"show\" action";

void forEachWithIdentifier(Node& node, const std::string& identifier,
                           const std::function<void(Node&)>& change,
                           std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return;
  if (node.identifier == identifier) change(node);
  for (const auto& child : node.children) {
    forEachWithIdentifier(*child, identifier, change, depth + 1);
  }
}

void removeWithIdentifier(Node& node, const std::string& identifier,
                          std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return;
  std::erase_if(node.children, [&](const NodePtr& child) {
    return child->identifier == identifier;
  });
  for (const auto& child : node.children) {
    removeWithIdentifier(*child, identifier, depth + 1);
  }
}

// The scene's word first; a node with actions is there to be tapped.
Touches touchesOf(const Node& node) {
  if (node.touches) return *node.touches;
  if (!node.more().onTap.empty()) return Touches::kTake;
  return touchesByType(node.type);
}

bool liesAt(const Node& node, const Placement& placement, Point p) {
  return shifted(node.frame, placement.shift).contains(p);
}

// Whether a node keeps a touch at the point from its descendants: a view
// is hit-tested only inside its parent's bounds, so a child that sticks out
// of its container is not reached there. A frame of no width or height (a
// group as captures report it) limits nothing. A web view is such a
// container for its page too, so the page is cut to the view.
bool clipsOut(const Node& node, const Placement& placement, Point p) {
  const Rect frame = shifted(node.frame, placement.shift);
  return frame.width > 0 && frame.height > 0 && !frame.contains(p);
}

// Lists shorter than this are walked child by child; longer ones are
// passed over by runs of kReachRun children.
constexpr std::size_t kReachFrom = 64;
constexpr std::size_t kReachRun = 32;

// Where a touch could reach the node or anything in its subtree. A frame
// that is not empty clips what lies inside (clipsOut); an empty one holds
// nothing itself and limits nothing, so its children's reach counts, but a
// web view of no size moves its page by its frame and scroll, and what
// lies past the walks' depth is not looked at here: both reach everywhere.
Reach reachOf(const Node& node, std::size_t depth) {
  const Rect& frame = node.frame;
  if (frame.width > 0 && frame.height > 0) {
    return Reach{frame.x, frame.y, frame.x + frame.width,
                 frame.y + frame.height};
  }
  if (node.type == ElementType::kWebView || depth > kMaxWalkDepth) {
    return Reach::everywhere();
  }
  Reach reach;
  for (const NodePtr& child : node.children) {
    reach.add(reachOf(*child, depth + 1));
  }
  return reach;
}

}  // namespace

bool Reach::mayHold(Point p, Vector shift) const {
  const double x = p.x - shift.dx;
  const double y = p.y - shift.dy;
  const double margin = 1 + 1e-9 * (std::abs(p.x) + std::abs(p.y) +
                                    std::abs(shift.dx) + std::abs(shift.dy));
  return x >= minX - margin && x < maxX + margin && y >= minY - margin &&
         y < maxY + margin;
}

// ---------------------------------------------------------------- hits

const std::vector<Reach>* Core::reachOfRuns(const LiveApp& app,
                                            const Node& node) const {
  if (!caching_ || node.children.size() < kReachFrom) return nullptr;
  // Nodes added, removed or shown since make every run's reach stale.
  if (app.reachShape != shape_) {
    app.childReach.clear();
    app.reachShape = shape_;
  }
  auto [it, made] = app.childReach.try_emplace(&node);
  if (made) {
    std::vector<Reach>& runs = it->second;
    runs.resize((node.children.size() + kReachRun - 1) / kReachRun);
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      runs[i / kReachRun].add(reachOf(*node.children[i], 1));
    }
  }
  return &it->second;
}

template <typename Visitor>
bool Core::forEachChildAt(const LiveApp& app, const Node& node, double t,
                          const Placement& inner, Point p,
                          Visitor&& visit) const {
  const std::vector<Reach>* runs = reachOfRuns(app, node);
  if (!runs) return forEachChildTopmostFirst(app, node, t, visit);
  if (!forEachOverRoot(app, node, t, visit)) return false;
  const std::vector<NodePtr>& children = node.children;
  for (std::size_t run = runs->size(); run-- > 0;) {
    if (!(*runs)[run].mayHold(p, inner.shift)) continue;
    const std::size_t begin = run * kReachRun;
    for (std::size_t i = std::min(begin + kReachRun, children.size());
         i-- > begin;) {
      if (aliveAt(*children[i], t) && !visit(children[i])) return false;
    }
  }
  return true;
}

Touches touchesByType(ElementType type) {
  if (isBarType(type) || type == ElementType::kKeyboard) {
    return Touches::kBlock;
  }
  switch (type) {
    case ElementType::kTextField:
    case ElementType::kSecureTextField:
    case ElementType::kSearchField:
    case ElementType::kTextView:
    case ElementType::kButton:
    case ElementType::kToolbarButton:
    case ElementType::kRadioButton:
    case ElementType::kCheckBox:
    case ElementType::kSwitch:
    case ElementType::kToggle:
    case ElementType::kSlider:
    case ElementType::kStepper:
    case ElementType::kSegmentedControl:
    case ElementType::kPicker:
    case ElementType::kPickerWheel:
    case ElementType::kDatePicker:
    case ElementType::kMenuItem:
    case ElementType::kMenuButton:
    case ElementType::kPopUpButton:
    case ElementType::kLink:
    case ElementType::kCell:
    case ElementType::kKey:
    case ElementType::kTab:
      return Touches::kTake;
    default:
      return Touches::kPass;
  }
}

namespace {

// Notes whether the subtree holds a sheet or an alert, to the depth the
// walks reach.
void noteOverlays(const Node& node, std::size_t depth, bool& sheet,
                  bool& alert) {
  if (depth > kMaxWalkDepth || (sheet && alert)) return;
  sheet = sheet || node.type == ElementType::kSheet;
  alert = alert || node.type == ElementType::kAlert;
  for (const NodePtr& child : node.children) {
    noteOverlays(*child, depth + 1, sheet, alert);
  }
}

}  // namespace

bool Core::mayHold(const LiveApp& app, ElementType type) const {
  if (!caching_ ||
      (type != ElementType::kSheet && type != ElementType::kAlert)) {
    return true;
  }
  if (app.overlaysShape != shape_) {
    app.holdsSheet = false;
    app.holdsAlert = false;
    if (app.model.root) {
      noteOverlays(*app.model.root, 1, app.holdsSheet, app.holdsAlert);
    }
    app.overlaysShape = shape_;
  }
  return type == ElementType::kSheet ? app.holdsSheet : app.holdsAlert;
}

std::optional<LocatedNode> Core::topmost(const LiveAppPtr& app,
                                         ElementType type, double t) const {
  if (!mayHold(*app, type)) return std::nullopt;
  std::vector<NodePtr> path{app->model.root};
  Placement placement;
  if (!lastOfType(*app, path, Placement{}, type, t, placement)) {
    return std::nullopt;
  }
  return LocatedNode{app, std::move(path), std::move(placement)};
}

bool Core::lastOfType(const LiveApp& app, std::vector<NodePtr>& path,
                      const Placement& placement, ElementType type, double t,
                      Placement& found) const {
  // The last node in pre-order is the last of the last child's subtree, or
  // the node itself when it has no children; the walks of the tree go no
  // deeper than kMaxWalkDepth, and neither does this.
  const NodePtr node = path.back();
  // What is hidden is not shown: a leftover hidden alert or sheet neither
  // takes touches nor holds them from the rest of the screen.
  if (!node->visible) return false;
  if (path.size() <= kMaxWalkDepth) {
    const Placement inner = childPlacement(*node, placement);
    const bool inChildren =
        !forEachChildTopmostFirst(app, *node, t, [&](const NodePtr& child) {
          assertLocked();  // called within this search
          path.push_back(child);
          if (lastOfType(app, path, inner, type, t, found)) return false;
          path.pop_back();
          return true;
        });
    if (inChildren) return true;
  }
  if (node->type != type) return false;
  found = placement;
  return true;
}

bool Core::anyNodeAt(const LiveApp& app, const Node& node, std::size_t depth,
                     const Placement& placement, Point p, double t) const {
  // Only what a touch could reach counts: nothing hidden, nothing outside
  // its ancestors' bounds.
  if (depth > kMaxWalkDepth || clipsOut(node, placement, p)) return false;
  const Placement inner = childPlacement(node, placement);
  // Topmost first, where what lies over the rest (a sheet, a dialog) is
  // usually met at once; over every node when none lies at the point.
  return !forEachChildAt(app, node, t, inner, p, [&](const NodePtr& child) {
    assertLocked();  // called within this search
    return !child->visible || !(liesAt(*child, inner, p) ||
                                anyNodeAt(app, *child, depth + 1, inner, p, t));
  });
}

bool Core::routeIn(const LiveApp& app, std::vector<const NodePtr*>& path,
                   const Placement& placement, Point p, double t,
                   std::weak_ptr<Node>& page) const {
  if (path.size() > kMaxWalkDepth) return false;
  const Node& node = **path.back();
  // A hidden or fully transparent node lets the touch through, with
  // everything inside it.
  if (!node.visible) return false;
  // Topmost first: later siblings with their subtrees, then the children
  // before the node they lie over.
  if (!clipsOut(node, placement, p)) {
    const Placement inner = childPlacement(node, placement);
    const bool reached =
        !forEachChildAt(app, node, t, inner, p, [&](const NodePtr& child) {
          assertLocked();  // called within this route
          path.push_back(&child);
          if (routeIn(app, path, inner, p, t, page)) return false;
          path.pop_back();
          return true;
        });
    if (reached) return true;
  }
  // An app's root never stops a touch: the app receives the touch, and
  // what it reaches lies in its tree.
  if (path.size() < 2 || !liesAt(node, placement, p)) return false;
  if (node.type == ElementType::kWebView && !placement.inWebView &&
      page.expired()) {
    page = *path.back();
  }
  return touchesOf(node) != Touches::kPass;
}

TouchTarget Core::routed(const LiveAppPtr& app, const LocatedNode& from,
                         Point p, double t) const {
  TouchTarget target{app, {}, {}, from.node()};
  // The route points at the tree's own pointers while it is looked for, so
  // that passing a node costs no reference taken on it.
  std::vector<const NodePtr*> route;
  route.reserve(from.path.size() + 8);
  for (const NodePtr& node : from.path) route.push_back(&node);
  if (!reachesInto(from.path, p) ||
      !routeIn(*app, route, from.placement, p, t, target.page)) {
    return target;
  }
  target.path.reserve(route.size());
  for (const NodePtr* node : route) target.path.push_back(*node);
  // A node that takes or blocks the touch over every page at the point
  // holds a drag from it, unless it belongs to a page itself; a page met
  // before it lies over it.
  if (target.page.expired()) {
    for (const auto& node : target.path) {
      if (node->type == ElementType::kWebView) {
        target.page = node;
        break;
      }
    }
  }
  return target;
}

bool Core::reachesInto(const std::vector<NodePtr>& path, Point p) const {
  Placement placement;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const Node& node = *path[i];
    if (!node.visible || clipsOut(node, placement, p)) return false;
    placement = childPlacement(node, placement);
  }
  return true;
}

TouchTarget Core::hitTest(Point p, double t) const {
  // A system alert takes every touch on the screen.
  if (auto springboard = appNamed(kSpringboard);
      springboard && readable(*springboard)) {
    if (auto alert = topmost(springboard, ElementType::kAlert, t)) {
      return routed(springboard, *alert, p, t);
    }
  }
  for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) {
    const LiveAppPtr& app = *it;
    if (app->model.state != AppState::kRunningForeground) continue;
    if (!anyNodeAt(*app, *app->model.root, 1, Placement{}, p, t)) continue;
    const LocatedNode root{app, {app->model.root}, Placement{}};
    // The keyboard and its bar lie over everything, sheets included.
    if (keyboardShown(*app, t)) {
      for (const NodePtr& over : {app->keyboard, app->bar}) {
        if (over == app->bar &&
            (!app->model.keyboard.accessory || app->accessoryDropped)) {
          continue;
        }
        LocatedNode on = root;
        on.path.push_back(over);
        TouchTarget target = routed(app, on, p, t);
        if (!target.path.empty()) return target;
      }
    }
    if (auto sheet = topmost(app, ElementType::kSheet, t)) {
      return routed(app, *sheet, p, t);
    }
    return routed(app, root, p, t);
  }
  return {nullptr, {}, {}, nullptr};
}

// ---------------------------------------------------------------- actions

std::optional<std::string> Core::runAction(const LiveAppPtr& owner,
                                           const std::vector<NodePtr>& tapped,
                                           std::size_t at,
                                           const Action& action) {
  LiveAppPtr target = action.app ? appNamed(*action.app) : owner;
  changed();
  reshaped();
  switch (action.kind) {
    case Action::Kind::kDismiss:
      for (std::size_t j = std::min(at, tapped.size() - 1); j >= 1; --j) {
        const ElementType type = tapped[j]->type;
        if (type == ElementType::kAlert || type == ElementType::kSheet) {
          std::erase(tapped[j - 1]->children, tapped[j]);
          break;
        }
      }
      break;
    case Action::Kind::kRemove:
      if (target) removeWithIdentifier(*target->model.root, action.identifier);
      break;
    case Action::Kind::kShow:
      if (target) {
        const std::vector<NodePtr> into =
            action.identifier.empty()
                ? std::vector<NodePtr>{target->model.root}
                : pathToIdentifier(target->model.root, action.identifier);
        if (into.empty()) break;
        // Where it lands now may not be where it would have landed when
        // the scene was loaded and checked.
        auto placed = checkScreenPositions(into, *action.node, kShownNode);
        if (!placed.ok()) return placed.error().message;
        into.back()->children.push_back(cloneNode(*action.node));
      }
      break;
    case Action::Kind::kSet:
      if (target) {
        forEachWithIdentifier(*target->model.root, action.identifier,
                              [&](Node& node) {
                                if (action.label) node.label = *action.label;
                                if (action.value) node.value = *action.value;
                              });
      }
      break;
    case Action::Kind::kState:
      setState(action.bundle, action.to);
      break;
    case Action::Kind::kGo:
      if (!target) return "no app \"" + *action.app + "\" in the scene";
      return goToScreen(*target, action);
  }
  return std::nullopt;
}

Status Core::perform(const std::string& bundle, const Action& action) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  if (!app) return Error{"no app '" + bundle + "' in the scene"};
  if (action.kind == Action::Kind::kDismiss) {
    return Error{"\"dismiss\" acts only on a tapped node"};
  }
  if (auto problem = runAction(app, {app->model.root}, 0, action)) {
    return Error{*problem};
  }
  return {};
}

// ---------------------------------------------------------------- taps

void Core::respond(const TouchTarget& target, double t,
                   IssuesToDeliver& issues) {
  if (!target.app || target.path.empty()) return;
  // A node that blocks the touch acts on nothing, itself included: so a
  // disabled field under the finger neither takes focus nor lets the touch
  // through.
  if (touchesOf(*target.path.back()) == Touches::kBlock) return;
  changed();
  LiveApp& app = *target.app;
  for (std::size_t i = target.path.size(); i-- > 0;) {
    const NodePtr& node = target.path[i];
    if (node == app.done) {
      if (app.model.keyboard.ignoresDone) return;
      if (app.model.keyboard.dropsAccessory && !app.accessoryDropped) {
        app.accessoryDropped = true;
        return;
      }
      app.focus.reset();
      return;
    }
    if (isFieldType(node->type)) {
      if (node->more().refusesFocus) return;
      const NodePtr current = app.focus ? app.focus->field.lock() : nullptr;
      if (!current) app.accessoryDropped = false;
      Focus focus;
      focus.field = node;
      focus.path.assign(target.path.begin(), target.path.begin() + i + 1);
      // A second tap on the field that has focus only moves the caret.
      focus.since = current == node ? std::min(app.focus->since, t)
                                    : t + node->more().focusDelay;
      focus.caret = textOf(*node).size();
      app.focus = focus;
      return;
    }
    if (!node->more().onTap.empty()) {
      // Actions may change the tree: run them on a copy of their list.
      const std::vector<Action> actions = node->more().onTap;
      for (const auto& action : actions) {
        if (auto problem = runAction(target.app, target.path, i, action)) {
          recordIssue(issues, *problem);
        }
      }
      return;
    }
  }
}

void Core::tapAt(Point p) {
  // A job past its limit or a runner that is stopping acts no more.
  if (clock_.pastSleepBound()) return;
  IssuesToDeliver issues;
  {
    MutexLock lock(mutex_);
    const double t = sceneTime();
    const TouchTarget target = hitTest(p, t);
    recordTouch({{kEventKey, recordKindName(RecordKind::kTap)},
                 {field::kPoint, {p.x, p.y}}},
                target);
    respond(target, t, issues);
  }
  deliver(issues);
}

namespace {

// Whether a touch routed to `target` meets the element at the end of
// `path` (an app's root first): it was routed through a part of the screen
// that holds the element (so, in the element's own app), and it stops at the
// element or inside it, or passes everything over the element and stops at an
// ancestor or nowhere.
bool meets(const TouchTarget& target, const std::vector<NodePtr>& path) {
  if (std::find(path.begin(), path.end(), target.within) == path.end()) {
    return false;
  }
  const std::size_t common = std::min(target.path.size(), path.size());
  return std::equal(path.begin(), path.begin() + common, target.path.begin());
}

}  // namespace

std::optional<Point> Core::hitPoint(const LocatedNode& located,
                                    double t) const {
  const std::vector<NodePtr>& path = located.path;
  // The part a finger can reach: inside the screen, and inside each
  // ancestor whose frame is not empty (a view is touched only inside its
  // parent's bounds); the element's own frame always counts.
  Rect part{0, 0, scene_.width, scene_.height};
  Placement placement;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Node& node = *path[i];
    if (!node.visible) return std::nullopt;
    const Rect frame = shifted(node.frame, placement.shift);
    const bool own = i + 1 == path.size();
    if (own || (frame.width > 0 && frame.height > 0)) {
      part = part.intersection(frame);
      if (part.isNull()) return std::nullopt;
    }
    placement = childPlacement(node, placement);
  }
  if (!(part.width > 0 && part.height > 0)) return std::nullopt;
  const Point p{part.midX(), part.midY()};
  const TouchTarget target = hitTest(p, t);
  if (!meets(target, path)) return std::nullopt;
  return p;
}

void Core::tapElement(Locatable& target) {
  if (clock_.pastSleepBound()) return;
  std::optional<Point> point;
  IssuesToDeliver issues;
  {
    MutexLock lock(mutex_);
    const double t = sceneTime();
    auto located = target.locate(*this, t);
    if (!located) {
      recordIssue(issues, "No matches found for " + target.describe());
    } else {
      point = hitPoint(*located, t);
      if (!point) {
        const Node& node = *located->node();
        std::string label = labelOf(node);
        if (label.empty()) label = std::string(elementTypeName(node.type));
        recordIssue(issues, "Failed to tap " + label +
                                ": the element is not hittable.");
      }
    }
  }
  deliver(issues);
  if (point) tapAt(*point);
}

bool Core::hittable(Locatable& target) {
  MutexLock lock(mutex_);
  const double t = sceneTime();
  auto located = target.locate(*this, t);
  return located && hitPoint(*located, t).has_value();
}

std::optional<Point> Core::pointFor(Locatable& base, Vector normalized,
                                    Vector offset) {
  MutexLock lock(mutex_);
  Rect frame{0, 0, scene_.width, scene_.height};
  if (!base.isApplication()) {
    auto located = base.locate(*this, sceneTime());
    if (!located) return std::nullopt;
    frame = shifted(located->node()->frame, located->placement.shift);
  }
  return Point{frame.x + frame.width * normalized.dx + offset.dx,
               frame.y + frame.height * normalized.dy + offset.dy};
}

// ---------------------------------------------------------------- drags

namespace {

// Where a finger moving in a straight line from `from` towards `to` is when
// it reaches the edge of `screen`, or `to` when it gets there first. A
// finger cannot drag past the glass, so this bounds every drag by the
// screen's diagonal, and its duration by press + diagonal / velocity + hold,
// whatever end point it is asked for. A drag that starts off the screen, or
// aims at no finite point, does not move.
Point fingerEnd(Point from, Point to, const Rect& screen) {
  const bool onScreen = from.x >= screen.minX() && from.x <= screen.maxX() &&
                        from.y >= screen.minY() && from.y <= screen.maxY();
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  if (!onScreen || !std::isfinite(dx) || !std::isfinite(dy)) return from;
  // The share of the way that stays on the glass, axis by axis.
  double share = 1;
  if (dx > 0) share = std::min(share, (screen.maxX() - from.x) / dx);
  if (dx < 0) share = std::min(share, (screen.minX() - from.x) / dx);
  if (dy > 0) share = std::min(share, (screen.maxY() - from.y) / dy);
  if (dy < 0) share = std::min(share, (screen.minY() - from.y) / dy);
  if (share >= 1) return to;
  share = std::max(share, 0.0);
  return Point{from.x + dx * share, from.y + dy * share};
}

}  // namespace

void Core::drag(Point from, Point to, double press, double velocity,
                double hold) {
  auto usable = [](double s) {
    return std::isfinite(s) && s > 0 ? std::min(s, kMaxStep) : 0.0;
  };
  if (clock_.pastSleepBound()) return;
  std::weak_ptr<Node> page;
  Point end = from;
  {
    MutexLock lock(mutex_);
    end = fingerEnd(from, to, Rect{0, 0, scene_.width, scene_.height});
    const double t = sceneTime();
    const TouchTarget target = hitTest(from, t);
    recordTouch({{kEventKey, recordKindName(RecordKind::kDrag)},
                 {field::kFrom, {from.x, from.y}},
                 {field::kTo, {to.x, to.y}},
                 {"press", press},
                 {"velocity", velocity},
                 {"hold", hold}},
                target);
    page = target.page;
  }
  const double distance = std::hypot(end.x - from.x, end.y - from.y);
  const double moving =
      std::isfinite(velocity) && velocity > 0 ? usable(distance / velocity) : 0;
  sleep(usable(press) + moving + usable(hold));
  // A drag that ran into the limit or the stop moves nothing.
  if (clock_.pastSleepBound()) return;
  MutexLock lock(mutex_);
  auto web = page.lock();
  if (!web) return;
  scrolled(web);
  const Vector maxOffset = web->maxOffset();
  Vector& offset = web->edit().offset;
  offset.dx = std::clamp(offset.dx + (from.x - end.x), 0.0, maxOffset.dx);
  offset.dy = std::clamp(offset.dy + (from.y - end.y), 0.0, maxOffset.dy);
}

}  // namespace pelmot::platform::sim
