// Touches: which app and node a point on the screen reaches, what a tap
// there does (focus, "Done", the node's actions), and drags that scroll web
// pages.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/core.h"
#include "platform/sim/element_types.h"

namespace pelmot::platform::sim {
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

}  // namespace

// ---------------------------------------------------------------- hits

std::optional<LocatedNode> Core::topmost(const LiveAppPtr& app,
                                         ElementType type, double t) const {
  std::optional<LocatedNode> last;
  std::vector<NodePtr> path{app->model.root};
  auto visit = [&](const std::vector<NodePtr>& p, const Placement& placement) {
    if (p.back()->type == type) last = LocatedNode{app, p, placement};
    return Visit::kDescend;
  };
  walk(*app, path, Placement{}, t, visit);
  return last;
}

bool Core::hitIn(const LiveApp& app, std::vector<NodePtr>& path,
                 const Placement& placement, Point p, double t) const {
  if (path.size() > kMaxWalkDepth) return false;
  const Node& node = *path.back();
  const Placement inner = childPlacement(node, placement);
  const auto children = childrenOf(app, node, t);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    path.push_back(*it);
    if (hitIn(app, path, inner, p, t)) return true;
    path.pop_back();
  }
  return shifted(node.frame, placement.shift).contains(p) &&
         (!placement.clip || placement.clip->contains(p));
}

TouchTarget Core::hitTest(Point p, double t) const {
  // A system alert takes every touch on the screen.
  if (auto springboard = appNamed(kSpringboard);
      springboard && readable(*springboard)) {
    if (auto alert = topmost(springboard, ElementType::kAlert, t)) {
      TouchTarget target{springboard, {}};
      std::vector<NodePtr> path = alert->path;
      if (hitIn(*springboard, path, alert->placement, p, t)) {
        target.path = path;
      }
      return target;
    }
  }
  for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) {
    const LiveAppPtr& app = *it;
    if (app->model.state != AppState::kRunningForeground) continue;
    std::vector<NodePtr> path{app->model.root};
    if (!hitIn(*app, path, Placement{}, p, t) || path.size() < 2) continue;
    // The keyboard and its bar lie over everything, sheets included.
    if (path[1] == app->keyboard || path[1] == app->bar) return {app, path};
    if (auto sheet = topmost(app, ElementType::kSheet, t)) {
      std::vector<NodePtr> inSheet = sheet->path;
      if (hitIn(*app, inSheet, sheet->placement, p, t)) return {app, inSheet};
      return {app, {}};
    }
    return {app, path};
  }
  return {nullptr, {}};
}

// ---------------------------------------------------------------- actions

std::optional<std::string> Core::runAction(const LiveAppPtr& owner,
                                           const std::vector<NodePtr>& tapped,
                                           std::size_t at,
                                           const Action& action) {
  LiveAppPtr target = action.app ? appNamed(*action.app) : owner;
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
  }
  return std::nullopt;
}

Status Core::perform(const std::string& bundle, const Action& action) {
  std::lock_guard lock(mutex_);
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
      if (node->refusesFocus) return;
      const NodePtr current = app.focus ? app.focus->field.lock() : nullptr;
      if (!current) app.accessoryDropped = false;
      Focus focus;
      focus.field = node;
      // A second tap on the field that has focus only moves the caret.
      focus.since = current == node ? std::min(app.focus->since, t)
                                    : t + node->focusDelay;
      focus.caret = textOf(*node).size();
      app.focus = focus;
      return;
    }
    if (!node->onTap.empty()) {
      // Actions may change the tree: run them on a copy of their list.
      const std::vector<Action> actions = node->onTap;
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
  IssuesToDeliver issues;
  {
    std::lock_guard lock(mutex_);
    const double t = sceneTime();
    const TouchTarget target = hitTest(p, t);
    recordTouch({{"event", "tap"}, {"point", {p.x, p.y}}}, target);
    respond(target, t, issues);
  }
  deliver(issues);
}

void Core::tapElement(Locatable& target) {
  std::optional<Point> centre;
  IssuesToDeliver issues;
  {
    std::lock_guard lock(mutex_);
    auto located = target.locate(*this, sceneTime());
    if (located) {
      const Rect frame =
          shifted(located->node()->frame, located->placement.shift);
      centre = Point{frame.midX(), frame.midY()};
    } else {
      recordIssue(issues, "No matches found for " + target.describe());
    }
  }
  deliver(issues);
  if (centre) tapAt(*centre);
}

std::optional<Point> Core::pointFor(Locatable& base, Vector normalized,
                                    Vector offset) {
  std::lock_guard lock(mutex_);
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

void Core::drag(Point from, Point to, double press, double velocity,
                double hold) {
  auto usable = [](double s) {
    return std::isfinite(s) && s > 0 ? std::min(s, kMaxStep) : 0.0;
  };
  const double distance = std::hypot(to.x - from.x, to.y - from.y);
  const double moving =
      std::isfinite(velocity) && velocity > 0 ? usable(distance / velocity) : 0;
  std::weak_ptr<Node> page;
  {
    std::lock_guard lock(mutex_);
    const double t = sceneTime();
    const TouchTarget target = hitTest(from, t);
    recordTouch({{"event", "drag"},
                 {"from", {from.x, from.y}},
                 {"to", {to.x, to.y}},
                 {"press", press},
                 {"velocity", velocity},
                 {"hold", hold}},
                target);
    // The outermost web view under the finger scrolls.
    for (const auto& node : target.path) {
      if (node->type == ElementType::kWebView) {
        page = node;
        break;
      }
    }
  }
  sleep(usable(press) + moving + usable(hold));
  std::lock_guard lock(mutex_);
  auto web = page.lock();
  if (!web || !std::isfinite(to.x - from.x) || !std::isfinite(to.y - from.y)) {
    return;
  }
  const Vector maxOffset = web->maxOffset();
  web->offset.dx =
      std::clamp(web->offset.dx + (from.x - to.x), 0.0, maxOffset.dx);
  web->offset.dy =
      std::clamp(web->offset.dy + (from.y - to.y), 0.0, maxOffset.dy);
}

}  // namespace pelmot::platform::sim
