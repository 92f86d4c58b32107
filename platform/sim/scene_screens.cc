// An app's screens: a "go" action replaces everything under the app's root
// by another screen, the one left kept as it was left.

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/sim/core.h"

namespace pelmot::platform::sim {
namespace field = record_field;
namespace {

// Moves the life spans of a subtree by `by` seconds: a screen's "after" and
// "until" count from the moment it is shown.
void shiftTimes(Node& node, double by, std::size_t depth) {
  if (node.after) *node.after += by;
  if (node.until) *node.until += by;
  if (depth >= kMaxWalkDepth) return;
  for (const NodePtr& child : node.children) {
    shiftTimes(*child, by, depth + 1);
  }
}

// Takes every alert and sheet out of `nodes` and their subtrees: those of a
// screen left go with it.
void dropOverlays(std::vector<NodePtr>& nodes, std::size_t depth) {
  std::erase_if(nodes, [](const NodePtr& node) {
    return node->type == ElementType::kAlert ||
           node->type == ElementType::kSheet;
  });
  if (depth >= kMaxWalkDepth) return;
  for (const NodePtr& node : nodes) dropOverlays(node->children, depth + 1);
}

// Adds the "go" actions of the nodes of `nodes` and their subtrees, in walk
// order, as links from the screen `on` of the app `bundle`.
void addLinks(const std::vector<NodePtr>& nodes, const std::string& on,
              const std::string& bundle, std::size_t depth,
              const std::function<nlohmann::json(const Node&)>& describe,
              std::vector<SimDevice::ScreenLink>& links) {
  if (depth > kMaxWalkDepth) return;
  for (const NodePtr& node : nodes) {
    for (const Action& action : node->more().onTap) {
      if (action.kind != Action::Kind::kGo) continue;
      links.push_back({on, describe(*node), action.app.value_or(bundle),
                       action.screen, action.delay, action.fresh});
    }
    addLinks(node->children, on, bundle, depth + 1, describe, links);
  }
}

}  // namespace

SimDevice::ScreenMap Core::screenMap(const std::string& bundle) const {
  MutexLock lock(mutex_);
  SimDevice::ScreenMap map;
  const LiveAppPtr app = appNamed(bundle);
  if (!app) return map;
  const auto describe = [this](const Node& node) {
    assertLocked();  // called within this walk, under the lock
    return describeNode(node);
  };
  const NodePtr& main = app->loaded ? app->loaded : app->model.root;
  map.screens.push_back(kMainScreen);
  addLinks(main->children, kMainScreen, bundle, 0, describe, map.links);
  for (const ScreenModel& screen : app->model.screens) {
    map.screens.push_back(screen.name);
    addLinks(screen.nodes, screen.name, bundle, 0, describe, map.links);
  }
  return map;
}

std::optional<std::string> Core::goToScreen(LiveApp& app,
                                            const Action& action) {
  const std::vector<NodePtr>* loaded =
      action.screen == kMainScreen
          ? (app.loaded ? &app.loaded->children : nullptr)
          : app.model.screenNamed(action.screen);
  const auto kept = app.left.find(action.screen);
  const bool keptAsLeft = kept != app.left.end() && !action.fresh;
  // The current screen is left before it is shown again.
  const bool again = action.screen == app.screen && !action.fresh;
  if (!loaded && !keptAsLeft && !again) {
    return "the app \"" + app.model.bundle + "\" has no screen \"" +
           action.screen + "\"" +
           (action.screen == kMainScreen ? " kept as loaded" : "");
  }
  const double t = sceneTime();
  const double shownAt = t + action.delay;
  std::vector<NodePtr> leaving = std::move(app.model.root->children);
  dropOverlays(leaving, 0);
  std::vector<NodePtr> shown;
  if (again) {
    shown = std::move(leaving);
  } else {
    app.left[app.screen] = std::move(leaving);
    auto found = app.left.find(action.screen);
    if (found != app.left.end() && !action.fresh) {
      shown = std::move(found->second);
    } else {
      for (const NodePtr& node : *loaded) {
        NodePtr copy = cloneNode(*node);
        if (shownAt != 0) shiftTimes(*copy, shownAt, 0);
        shown.push_back(std::move(copy));
      }
    }
    if (found != app.left.end()) app.left.erase(found);
  }
  // During the transition the root holds nothing.
  if (action.delay > 0) {
    for (const NodePtr& node : shown) {
      node->after = std::max(node->after.value_or(shownAt), shownAt);
    }
  }
  app.model.root->children = std::move(shown);
  app.focus.reset();
  app.accessoryDropped = false;
  const std::string from = std::exchange(app.screen, action.screen);
  changed();
  reshaped();
  writeEvent({{kEventKey, recordKindName(RecordKind::kScreen)},
              {field::kApp, app.model.bundle},
              {field::kFrom, from},
              {field::kTo, app.screen}});
  return std::nullopt;
}

}  // namespace pelmot::platform::sim
