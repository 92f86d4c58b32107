// Reading the live trees: queries, which resolve when used, and snapshots,
// which copy a tree as it is at the moment of the call.

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/sim/core.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace field = record_field;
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
  MutexLock lock(mutex_);
  return target.locate(*this, sceneTime()).has_value();
}

const std::vector<LocatedNode>& Core::matchesOf(
    Locatable& base, ElementType type, const std::vector<std::string>& labels,
    MatchList& cache, double t) {
  const std::uint64_t ticks = labels.empty() ? 0 : ticks_;
  if (caching_ && cache.filled && cache.generation == generation_ &&
      cache.ticks == ticks && cache.steady.holds(t) && keptOverScrolls(cache)) {
    changesAt(cache.steady.until);
    return cache.found;
  }
  // What this walk sees (the base's own resolution included) is measured
  // apart from the walk that may have asked for it, then added to it.
  const Steadiness outer = steady_;
  steady_ = Steadiness{t, std::numeric_limits<double>::infinity()};
  cache.found.clear();
  if (auto from = base.locate(*this, t)) {
    const std::size_t start = from->path.size();
    auto visit = [&](const std::vector<const NodePtr*>& path,
                     const Placement& placement) {
      assertLocked();  // called within the walk below
      // The base itself is no descendant.
      if (path.size() > start && matches(**path.back(), type, labels)) {
        LocatedNode found{from->app, {}, placement};
        found.path.reserve(path.size());
        for (const NodePtr* node : path) found.path.push_back(*node);
        cache.found.push_back(std::move(found));
      }
      return Visit::kDescend;
    };
    std::vector<const NodePtr*> path;
    for (const NodePtr& node : from->path) path.push_back(&node);
    walk(*from->app, path, from->placement, t, visit);
  }
  cache.filled = true;
  cache.generation = generation_;
  cache.scrolls = scrolls_;
  cache.ticks = ticks;
  cache.steady = steady_;
  steady_ = outer;
  changesAt(cache.steady.until);
  return cache.found;
}

namespace {

// Scrolls remembered, for the lists of matches made before them; a list
// older than these is made again.
constexpr std::size_t kKeptScrolls = 16;

}  // namespace

void Core::scrolled(const NodePtr& page) {
  ++scrolls_;
  scrolledPages_.push_back(page);
  if (scrolledPages_.size() > kKeptScrolls) scrolledPages_.pop_front();
}

bool Core::keptOverScrolls(MatchList& cache) const {
  const std::uint64_t since = scrolls_ - cache.scrolls;
  if (since == 0) return true;
  if (since > scrolledPages_.size()) return false;
  // A scroll moves what lies in its page, and nothing else: a list none of
  // whose matches lies there (the page on its path) is as it was.
  for (auto it = scrolledPages_.end() - static_cast<std::ptrdiff_t>(since);
       it != scrolledPages_.end(); ++it) {
    const NodePtr page = it->lock();
    if (!page) return false;
    for (const LocatedNode& match : cache.found) {
      if (std::find(match.path.begin(), match.path.end(), page) !=
          match.path.end()) {
        return false;
      }
    }
  }
  cache.scrolls = scrolls_;
  return true;
}

std::size_t Core::count(Locatable& base, ElementType type,
                        const std::vector<std::string>& labels,
                        MatchList& cache) {
  MutexLock lock(mutex_);
  return matchesOf(base, type, labels, cache, sceneTime()).size();
}

void Core::snapshotInto(Snapshot& snapshot, const LiveApp& app,
                        const NodePtr& node, const Placement& placement,
                        double t, std::vector<bool>* hidden,
                        bool hiddenAbove) const {
  const bool isHidden = hiddenAbove || !node->visible;
  if (hidden) hidden->push_back(isHidden);
  snapshot.elementType = node->type;
  snapshot.frame = shifted(node->frame, placement.shift);
  const Placement inner = childPlacement(*node, placement);
  // Sized once, for every child and the keyboard and its bar: growing a
  // list of many children by doubling would hold the old copy and the new
  // at once. Each child is made where it stays, not moved there.
  snapshot.children.reserve(node->children.size() +
                            (node == app.model.root ? 2 : 0));
  forEachChild(app, *node, t, [&](const NodePtr& child) {
    assertLocked();  // called within this snapshot
    snapshotInto(snapshot.children.emplace_back(), app, child, inner, t, hidden,
                 isHidden);
    return true;
  });
  // The texts after the children: a walk reads every node's type, frame
  // and list of children but few nodes' texts, so with the texts made last
  // the lists down a deep chain lie one after another in memory and a walk
  // reads on in order (a keyboard scan of 100,000 nodes in chains of 100
  // took 7.3 ms with the texts made first, 3.1 ms with them last).
  snapshot.label = labelOf(*node);
  snapshot.identifier = node->identifier;
  snapshot.placeholderValue = node->more().placeholder;
  const auto* text = std::get_if<std::string>(&node->value);
  if (node->type == ElementType::kSecureTextField && text) {
    const std::size_t characters = characterCount(*text);
    std::string masked;
    masked.reserve(characters * (sizeof kBullet - 1));
    for (std::size_t i = 0; i < characters; ++i) masked += kBullet;
    snapshot.value = std::move(masked);
  } else {
    snapshot.value = node->value;
  }
}

Result<Snapshot> Core::snapshot(Locatable& target, std::vector<bool>* hidden) {
  const std::string& bundle = target.bundle();
  const std::string notRunning =
      "cannot snapshot '" + bundle + "': the app is not running";
  double delay = 0;
  {
    MutexLock lock(mutex_);
    auto app = appNamed(bundle);
    if (!app || !readable(*app)) return Error{notRunning};
    delay = app->model.snapshotDelay;
  }
  sleep(delay);
  MutexLock lock(mutex_);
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
  Snapshot snapshot;
  if (hidden) hidden->clear();
  const bool hiddenAbove =
      std::any_of(located->path.begin(), located->path.end() - 1,
                  [](const NodePtr& node) { return !node->visible; });
  snapshotInto(snapshot, *located->app, located->node(), located->placement, t,
               hidden, hiddenAbove);
  return snapshot;
}

std::optional<Snapshot> Core::look(const std::string& bundle,
                                   std::vector<bool>& hidden) const {
  MutexLock lock(mutex_);
  auto root = rootOf(bundle);
  if (!root) return std::nullopt;
  // A walk for a picture is no query: what it sees must not narrow the
  // steadiness the queries' lists are kept over.
  const Steadiness outer = steady_;
  Snapshot snapshot;
  hidden.clear();
  snapshotInto(snapshot, *root->app, root->node(), root->placement, sceneTime(),
               &hidden, false);
  steady_ = outer;
  return snapshot;
}

namespace {

// Every node of a tree with a life span, whether alive now or not.
template <typename Visit>
void eachTimed(const NodePtr& node, Visit& visit) {
  if (node->after || node->until) visit(*node);
  for (const NodePtr& child : node->children) eachTimed(child, visit);
}

}  // namespace

std::vector<nlohmann::json> Core::timedChanges(double from, double to) const {
  MutexLock lock(mutex_);
  std::vector<std::pair<double, nlohmann::json>> found;
  for (const auto& app : apps_) {
    if (!app->model.root) continue;
    auto visit = [&](const Node& node) {
      const auto add = [&](const std::optional<double>& bound,
                           RecordKind kind) {
        assertLocked();  // called within this walk, under the lock
        if (!bound) return;
        // Scene time counts from the scene's install, device time from the
        // device's start.
        const double t = *bound + sceneStart_;
        if (!(t > from && t <= to)) return;
        found.emplace_back(t, nlohmann::json{{kEventKey, recordKindName(kind)},
                                             {field::kApp, app->model.bundle},
                                             {"node", describeNode(node)},
                                             {field::kTime, t}});
      };
      add(node.after, RecordKind::kAppear);
      add(node.until, RecordKind::kVanish);
    };
    eachTimed(app->model.root, visit);
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<nlohmann::json> changes;
  for (auto& change : found) changes.push_back(std::move(change.second));
  return changes;
}

bool Core::hasTimedNodes() const {
  MutexLock lock(mutex_);
  bool any = false;
  auto visit = [&any](const Node&) { any = true; };
  for (const auto& app : apps_) {
    if (app->model.root) eachTimed(app->model.root, visit);
  }
  return any;
}

}  // namespace pelmot::platform::sim
