// Reading the live trees: queries, which resolve when used, and snapshots,
// which copy a tree as it is at the moment of the call.

#include <string>
#include <utility>
#include <vector>

#include "platform/sim/core.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

constexpr char kBullet[] = "\xE2\x80\xA2";

}  // namespace

std::string Core::labelOf(const Node& node) const {
  if (!node.ticks) return node.label;
  return node.label.empty() ? std::to_string(ticks_)
                            : node.label + " " + std::to_string(ticks_);
}

bool Core::matches(const Node& node, ElementType type,
                   const std::vector<std::string>& labels) const {
  if (type != ElementType::kAny && node.type != type) return false;
  for (const auto& label : labels) {
    if (!canonicallyEqual(labelOf(node), label)) return false;
  }
  return true;
}

bool Core::exists(Locatable& target) {
  std::lock_guard lock(mutex_);
  return target.locate(*this, sceneTime()).has_value();
}

std::optional<LocatedNode> Core::match(Locatable& base, ElementType type,
                                       const std::vector<std::string>& labels,
                                       std::size_t index, double t) {
  auto from = base.locate(*this, t);
  if (!from) return std::nullopt;
  std::optional<LocatedNode> result;
  std::size_t seen = 0;
  const std::size_t start = from->path.size();
  auto visit = [&](const std::vector<NodePtr>& path,
                   const Placement& placement) {
    // The base itself is no descendant.
    if (path.size() == start) return Visit::kDescend;
    if (!matches(*path.back(), type, labels)) return Visit::kDescend;
    if (seen++ == index) {
      result = LocatedNode{from->app, path, placement};
      return Visit::kStop;
    }
    return Visit::kDescend;
  };
  std::vector<NodePtr> path = from->path;
  walk(*from->app, path, from->placement, t, visit);
  return result;
}

std::size_t Core::count(Locatable& base, ElementType type,
                        const std::vector<std::string>& labels) {
  std::lock_guard lock(mutex_);
  const double t = sceneTime();
  auto from = base.locate(*this, t);
  if (!from) return 0;
  std::size_t seen = 0;
  const std::size_t start = from->path.size();
  auto visit = [&](const std::vector<NodePtr>& path, const Placement&) {
    if (path.size() == start) return Visit::kDescend;
    if (matches(*path.back(), type, labels)) ++seen;
    return Visit::kDescend;
  };
  std::vector<NodePtr> path = from->path;
  walk(*from->app, path, from->placement, t, visit);
  return seen;
}

Snapshot Core::snapshotOf(const LiveApp& app, const NodePtr& node,
                          const Placement& placement, double t) const {
  Snapshot snapshot;
  snapshot.elementType = node->type;
  snapshot.frame = shifted(node->frame, placement.shift);
  snapshot.label = labelOf(*node);
  snapshot.identifier = node->identifier;
  snapshot.placeholderValue = node->placeholder;
  snapshot.value = node->value;
  if (node->type == ElementType::kSecureTextField) {
    if (const auto* text = std::get_if<std::string>(&node->value)) {
      std::string masked;
      for (std::size_t i = 0; i < characterCount(*text); ++i) masked += kBullet;
      snapshot.value = masked;
    }
  }
  const Placement inner = childPlacement(*node, placement);
  for (const auto& child : childrenOf(app, *node, t)) {
    snapshot.children.push_back(snapshotOf(app, child, inner, t));
  }
  return snapshot;
}

Result<Snapshot> Core::snapshot(Locatable& target) {
  const std::string& bundle = target.bundle();
  const std::string notRunning =
      "cannot snapshot '" + bundle + "': the app is not running";
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    auto app = appNamed(bundle);
    if (!app || !readable(*app)) return Error{notRunning};
    delay = app->model.snapshotDelay;
  }
  sleep(delay);
  std::lock_guard lock(mutex_);
  auto app = appNamed(bundle);
  if (!app || !readable(*app)) return Error{notRunning};
  if (app->model.snapshotFails != 0) {
    if (app->model.snapshotFails > 0) --app->model.snapshotFails;
    return Error{"cannot snapshot '" + bundle +
                 "': the snapshot failed (simulated fault)"};
  }
  const double t = sceneTime();
  auto located = target.locate(*this, t);
  if (!located) return Error{"No matches found for " + target.describe()};
  ++ticks_;
  return snapshotOf(*located->app, located->node(), located->placement, t);
}

}  // namespace pelmot::platform::sim
