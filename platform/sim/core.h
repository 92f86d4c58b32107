#pragma once

// Internal to the simulated device: the state behind SimDevice and its
// handles, and the one lock that guards it. Not for use outside
// platform/sim/.
//
// Core is the device's state (apps, trees, focus, record, clock) and the
// operations on it. The operations are defined by job:
//   core.cc    the state itself: construction, clock, live trees, seeds
//   query.cc   queries and snapshots (reading the trees)
//   touch.cc   hit testing, taps, drags and the actions taps run
//   input.cc   the keyboard, focus and key input
//   record.cc  the record of events and issues, and the issue hook
// Every public method takes the lock itself unless it says "under the
// lock"; private helpers all run under it (REQUIRES(mutex_), which clang
// checks; see platform/locks.h).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "platform/platform.h"
#include "platform/sim/clock.h"
#include "platform/sim/device.h"
#include "platform/sim/scene.h"
#include "platform/snapshot_walk.h"

namespace pelmot::platform::sim {

// How many of the most recent events, and of the most recent issues, the
// record keeps in memory; the event log file receives every one.
inline constexpr std::size_t kKeptRecords = 1000;

// Keyboard focus of one app: the field, the nodes from the app's root down
// to it as they were when it was tapped (so that whether it is still on
// screen is a look up its own branch, not a search of the tree), from when
// it has focus (seconds since load), and where the caret and selection are.
struct Focus {
  std::weak_ptr<Node> field;
  std::vector<std::weak_ptr<Node>> path;  // root first, the field last
  double since = 0;
  std::size_t caret = 0;  // byte offset, always on a character boundary
  bool selectedAll = false;
};

// Where a touch could reach any node of some subtrees, in the frames' own
// coordinates: no node of them lies outside (a frame that is not empty
// holds its subtree's reach, as it holds touches).
struct Reach {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  static Reach everywhere() {
    const double inf = std::numeric_limits<double>::infinity();
    return Reach{-inf, -inf, inf, inf};
  }
  void add(const Reach& o) {
    minX = std::min(minX, o.minX);
    minY = std::min(minY, o.minY);
    maxX = std::max(maxX, o.maxX);
    maxY = std::max(maxY, o.maxY);
  }
  // Whether the point, on a screen where the frames are moved by `shift`,
  // may lie inside; a point or a shift far out widens the margin kept for
  // rounding, so that nothing a frame holds is ever left out.
  bool mayHold(Point p, Vector shift) const;
};

// An app as the device runs it: the scene's model plus what the user did.
struct LiveApp {
  AppModel model;
  std::optional<Focus> focus;
  bool accessoryDropped = false;
  NodePtr keyboard;  // shown as the root's last child while focused
  NodePtr bar;       // the accessory toolbar, just before the keyboard
  NodePtr done;      // the bar's "Done" button
  // Whether the tree holds a sheet, and an alert, at all (whatever their
  // life spans or visibility), as of the tree's shape `shape`: a touch on a
  // screen without one looks for none. Guarded by the device lock (see
  // below).
  mutable std::optional<std::uint64_t> overlaysShape;
  mutable bool holdsSheet = false;
  mutable bool holdsAlert = false;
  // The reach of each run of kReachRun children of a node with many of
  // them, as of the tree's shape `reachShape` (a scroll moves a page's
  // nodes together, so their reach in the page's own coordinates stays):
  // a touch passes over the runs that cannot hold it. Guarded by the
  // device lock: the core reaches an app only through apps_, under mutex_,
  // but the analysis cannot follow a lock into what a guarded pointer
  // points at, so these fields are not annotated.
  mutable std::optional<std::uint64_t> reachShape;
  mutable std::unordered_map<const Node*, std::vector<Reach>> childReach;
  // The screen shown, and the screens left with their nodes as they were
  // left (shown again as such unless a "go" asks for them fresh).
  std::string screen = kMainScreen;
  std::map<std::string, std::vector<NodePtr>> left;
  // The root as the loader made it, for a fresh "main": kept only for an
  // app whose screens change.
  NodePtr loaded;
};
using LiveAppPtr = std::shared_ptr<LiveApp>;

// How a node's frame reaches the screen while walking a tree.
struct Placement {
  Vector shift;            // added to the node's frame
  bool inWebView = false;  // inside a web view's page
};

// A node found in an app's live tree, with its ancestors (root first, the
// node last) and where it lies on screen.
struct LocatedNode {
  LiveAppPtr app;
  std::vector<NodePtr> path;
  Placement placement;
  const NodePtr& node() const { return path.back(); }
};

// What a touch at a point reaches: the app that receives it, the path to
// the topmost node under the finger that takes or blocks touches (empty:
// it reached none in the app; no app: no app receives it), and the
// outermost web view whose page a drag from the point scrolls (none when
// something over the page holds the point).
struct TouchTarget {
  LiveAppPtr app;
  std::vector<NodePtr> path;
  std::weak_ptr<Node> page;
  // The node whose subtree the touch was routed through: the app's root,
  // or what lies over the rest (the system alert, a modal sheet, the
  // keyboard or its bar).
  NodePtr within;
};

// Issues raised under the lock, handed to the issue hook once the lock is
// released (the hook may call back into the device).
struct IssuesToDeliver {
  std::vector<std::string> descriptions;
};

// A stretch of scene time, [from, until), over which what a walk saw stays
// as it was: no node it met is born or ends there, and the keyboard neither
// shows nor hides.
struct Steadiness {
  double from = -std::numeric_limits<double>::infinity();
  double until = std::numeric_limits<double>::infinity();
  bool holds(double t) const { return from <= t && t < until; }
};

// The matches of one query as a walk found them, kept by the query so that
// binding its i-th element costs no walk of its own while the screen stays
// as it was. Valid while the device's tree is unchanged (its generation),
// across the pages scrolled since (`scrolls`) that hold none of the
// matches, while no snapshot has moved the ticking labels (when the query
// compares labels), and over `steady`. Guarded by the device lock: the core
// reads and fills it under mutex_ alone, through the reference a query
// hands over, which the analysis cannot follow.
struct MatchList {
  bool filled = false;
  std::uint64_t generation = 0;
  std::uint64_t scrolls = 0;
  std::uint64_t ticks = 0;
  Steadiness steady;
  std::vector<LocatedNode> found;
};

class Core;

// Something an element handle stands for: resolved against the live tree
// each time it is used. Implemented by the app and element handles.
class Locatable {
 public:
  virtual ~Locatable() = default;
  // Under the device lock: the node now, or absent. The core calls it with
  // mutex_ held, which an interface cannot name; implementations say so
  // with Core::assertLocked().
  virtual std::optional<LocatedNode> locate(Core& core, double t) = 0;
  virtual std::string describe() const = 0;
  virtual const std::string& bundle() const = 0;
  virtual bool isApplication() const { return false; }
};

class Core {
 public:
  Core(SceneModel scene, ClockMode mode);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- core.cc: clock, scene reads and seed calls; any thread.
  WallTime now() const;
  void sleep(double seconds);
  void advance(double seconds);
  ClockMode mode() const { return clock_.mode(); }
  SimClock& clock() { return clock_; }

  std::vector<std::string> languages() const;
  std::optional<std::string> systemRoot() const;
  Rect screen() const;
  std::vector<std::string> bundles() const;
  AppState state(const std::string& bundle);

  void setAppState(const std::string& bundle, AppState state);
  Status replaceScene(SceneModel scene);
  Status addNode(const std::string& bundle, const std::string& parent,
                 NodePtr node);
  void dropFocus(const std::string& bundle);
  void setSnapshotFails(const std::string& bundle, std::int64_t count);
  void setSnapshotDelay(const std::string& bundle, double seconds);
  std::optional<std::string> fieldText(const std::string& bundle,
                                       const std::string& identifier);
  void setCaching(bool on);

  // Under the lock, for the handles: the app's root, or absent when the app
  // is not installed or cannot be read.
  std::optional<LocatedNode> rootOf(const std::string& bundle) const
      REQUIRES(mutex_);

  // ---- query.cc: queries and snapshots (the serving loop's thread).
  bool exists(Locatable& target);
  // With `hidden`, also gives for each node of the snapshot in pre-order
  // whether it or an ancestor is hidden ("visible": false).
  Result<Snapshot> snapshot(Locatable& target,
                            std::vector<bool>* hidden = nullptr);
  // The app's whole tree as a snapshot would give it, with none of a
  // snapshot's effects; `hidden` as snapshot() fills it.
  std::optional<Snapshot> look(const std::string& bundle,
                               std::vector<bool>& hidden) const;
  std::vector<nlohmann::json> timedChanges(double from, double to) const;
  bool hasTimedNodes() const;
  // scene_screens.cc
  SimDevice::ScreenMap screenMap(const std::string& bundle) const;
  // The number of descendants of `base` of this type with all these labels;
  // `cache` is the query's own list of them (see matchesOf).
  std::size_t count(Locatable& base, ElementType type,
                    const std::vector<std::string>& labels, MatchList& cache);
  // Under the lock, for the handles: the descendants of `base` (pre-order)
  // of this type with all these labels, at `t`. One walk fills `cache`;
  // later calls give it back while it still holds.
  const std::vector<LocatedNode>& matchesOf(
      Locatable& base, ElementType type, const std::vector<std::string>& labels,
      MatchList& cache, double t) REQUIRES(mutex_);

  // Tells the lock checks that the device lock is held: for the handles,
  // which the device calls under it.
  void assertLocked() const ASSERT_CAPABILITY(mutex_) {}

  // ---- touch.cc: taps, drags and actions (the serving loop's thread,
  // except perform, a seed call).
  // An element tap: at the element's hit point, when it is hittable there;
  // otherwise an issue, and nothing tapped.
  void tapElement(Locatable& target);
  // Whether the element is hittable now (false when it does not exist).
  bool hittable(Locatable& target);
  std::optional<Point> pointFor(Locatable& base, Vector normalized,
                                Vector offset);
  void tapAt(Point p);
  void drag(Point from, Point to, double press, double velocity, double hold);
  Status perform(const std::string& bundle, const Action& action);

  // ---- input.cc: keys (the serving loop's thread) and focus reads.
  void typeKey(const std::string& bundle, const std::string& key,
               unsigned flags);
  // With `keep`, the field drops every typed character after the first
  // `keep` (the record and any issue still see the whole text).
  void typeText(const std::string& bundle, const std::string& text,
                std::optional<std::size_t> keep = std::nullopt);
  std::optional<std::string> focusedIdentifier(const std::string& bundle);

  // ---- record.cc: the record; any thread.
  void setIssueHook(std::function<void(const std::string&)> hook);
  Status openEventLog(const std::string& path, const nlohmann::json& first);
  void setEventTags(nlohmann::json tags);
  void setEventWatch(std::function<void(const SimDevice::EventSeen&)> watch);
  double secondsAt(WallTime moment) const {
    return secondsBetween(loaded_, moment);
  }
  std::vector<nlohmann::json> events() const;
  std::vector<std::string> issues() const;
  void clearRecord();
  // Records an event made outside the device (an injected fault).
  void recordEvent(nlohmann::json event);
  // Records an issue from a handle (such as a coordinate of a vanished
  // element) and delivers it.
  void reportIssue(const std::string& description);

 private:
  // core.cc
  double sinceLoad() const REQUIRES(mutex_);
  // Seconds since the current scene was installed.
  double sceneTime() const REQUIRES(mutex_) {
    return sinceLoad() - sceneStart_;
  }
  void install(SceneModel scene) REQUIRES(mutex_);
  LiveAppPtr appNamed(const std::string& bundle) const REQUIRES(mutex_);
  void setState(const std::string& bundle, AppState state) REQUIRES(mutex_);
  // Whether the node exists at `t`; narrows `steady_` to the time over
  // which that answer holds. Most nodes live as long as the scene: they
  // are answered without a call.
  bool aliveAt(const Node& node, double t) const REQUIRES(mutex_) {
    return (!node.after && !node.until) || boundedAliveAt(node, t);
  }
  bool boundedAliveAt(const Node& node, double t) const REQUIRES(mutex_);
  // Narrows `steady_`: something seen changes at `t`.
  void changesAt(double t) const REQUIRES(mutex_) {
    steady_.until = std::min(steady_.until, t);
  }
  // The tree or the focus changed: every query's list of matches is stale.
  void changed() REQUIRES(mutex_) { ++generation_; }
  // The page of this outermost web view scrolled: only the lists of
  // matches that lie in it are stale.
  void scrolled(const NodePtr& page) REQUIRES(mutex_);
  // Whether no page scrolled since the list was made holds one of its
  // matches; notes that the list has seen those scrolls.
  bool keptOverScrolls(MatchList& cache) const REQUIRES(mutex_);
  // Nodes came or went: what LiveApp keeps of the tree's shape is to be
  // found again.
  void reshaped() REQUIRES(mutex_) { ++shape_; }
  // The children of a node as they are at `t` (those alive, and under an
  // app's root the keyboard and its bar while they are shown), each handed
  // in order to `visit` (which answers whether to go on) without a list
  // made for them: what a walk over a whole tree does at every node.
  template <typename Visitor>
  bool forEachChild(const LiveApp& app, const Node& node, double t,
                    Visitor&& visit) const REQUIRES(mutex_);
  // Under an app's root, the keyboard and then its bar while they are
  // shown, each handed to `visit`; nothing for any other node.
  template <typename Visitor>
  bool forEachOverRoot(const LiveApp& app, const Node& node, double t,
                       Visitor&& visit) const REQUIRES(mutex_);
  // The same children last first: the order a touch meets them in.
  template <typename Visitor>
  bool forEachChildTopmostFirst(const LiveApp& app, const Node& node, double t,
                                Visitor&& visit) const REQUIRES(mutex_);
  Placement childPlacement(const Node& node, const Placement& placement) const
      REQUIRES(mutex_);
  // Pre-order from path.back(); `visit(path, placement)` answers how to go
  // on, in the snapshot walk's words (a Visit). Returns false once stopped.
  // The path points at the tree's own pointers (they stay put while the
  // lock is held), so that a walk only reads the nodes it passes.
  template <typename Visitor>
  bool walk(const LiveApp& app, std::vector<const NodePtr*>& path,
            const Placement& placement, double t, Visitor& visit) const
      REQUIRES(mutex_);

  // query.cc
  // Whether the node is of this type (any, for kAny) and has every label.
  bool matches(const Node& node, ElementType type,
               const std::vector<std::string>& labels) const REQUIRES(mutex_);
  // Fills `snapshot` (made empty) with the subtree at `node` as it is at
  // `t`; appends to `hidden`, when given, whether each node is hidden (by
  // itself, or by an ancestor: `hiddenAbove` for `node`).
  void snapshotInto(Snapshot& snapshot, const LiveApp& app, const NodePtr& node,
                    const Placement& placement, double t,
                    std::vector<bool>* hidden = nullptr,
                    bool hiddenAbove = false) const REQUIRES(mutex_);
  std::string labelOf(const Node& node) const REQUIRES(mutex_);

  // touch.cc
  // The reach of the node's runs of children, made on first use for this
  // shape of the tree; null for a node with few children.
  const std::vector<Reach>* reachOfRuns(const LiveApp& app,
                                        const Node& node) const
      REQUIRES(mutex_);
  // forEachChildTopmostFirst, passing over the runs of children that
  // cannot hold the point; `inner` places the children.
  template <typename Visitor>
  bool forEachChildAt(const LiveApp& app, const Node& node, double t,
                      const Placement& inner, Point p, Visitor&& visit) const
      REQUIRES(mutex_);
  // Whether a node of the subtree at `node`, other than that node itself,
  // lies at the point where a touch could reach it (not hidden, inside its
  // ancestors' frames as routeIn says); `depth` counts the nodes from the
  // app's root to `node`, both included.
  bool anyNodeAt(const LiveApp& app, const Node& node, std::size_t depth,
                 const Placement& placement, Point p, double t) const
      REQUIRES(mutex_);
  // Routes a touch through the subtree at path.back(), topmost first:
  // true with `path` leading to the node that takes or blocks it, false
  // with `path` as given when every node there lets it pass. A hidden
  // node and its subtree let it pass, and a node is reached only inside
  // its ancestors' frames that are not empty (the caller checks those
  // above path.back()). The first outermost web view at the point met on
  // the way is kept in `page`.
  bool routeIn(const LiveApp& app, std::vector<const NodePtr*>& path,
               const Placement& placement, Point p, double t,
               std::weak_ptr<Node>& page) const REQUIRES(mutex_);
  // Whether a touch at the point gets through the nodes of `path` (an
  // app's root first) before its last: none of them hidden, and each
  // frame that is not empty holding the point.
  bool reachesInto(const std::vector<NodePtr>& path, Point p) const
      REQUIRES(mutex_);
  // The touch routed through the subtree at `from`, for the app `app`.
  TouchTarget routed(const LiveAppPtr& app, const LocatedNode& from, Point p,
                     double t) const REQUIRES(mutex_);
  TouchTarget hitTest(Point p, double t) const REQUIRES(mutex_);
  // The element's hit point when it is hittable at `t`, else absent: it
  // and its ancestors shown, the part of its frame inside the screen and
  // every ancestor's frame that is not empty not empty, and a touch at
  // that part's centre meeting it (see hitTest).
  std::optional<Point> hitPoint(const LocatedNode& located, double t) const
      REQUIRES(mutex_);
  // The last node of this type in the app's tree (pre-order), found from
  // the end: what lies over everything else is met first.
  // Whether the app's tree may hold a node of this type (sheet or alert;
  // true for any other), from one walk per shape of the tree.
  bool mayHold(const LiveApp& app, ElementType type) const REQUIRES(mutex_);
  std::optional<LocatedNode> topmost(const LiveAppPtr& app, ElementType type,
                                     double t) const REQUIRES(mutex_);
  bool lastOfType(const LiveApp& app, std::vector<NodePtr>& path,
                  const Placement& placement, ElementType type, double t,
                  Placement& found) const REQUIRES(mutex_);
  void respond(const TouchTarget& target, double t, IssuesToDeliver& issues)
      REQUIRES(mutex_);
  // Runs one action of a node; `tapped` is the path to the tapped node
  // (root first) and `at` the index of the node whose action it is. Gives
  // why, when the action cannot be run and changes nothing.
  std::optional<std::string> runAction(const LiveAppPtr& owner,
                                       const std::vector<NodePtr>& tapped,
                                       std::size_t at, const Action& action)
      REQUIRES(mutex_);

  // scene_screens.cc
  // The app shows the screen the "go" action names (after its delay, with
  // nothing shown until then), and the change goes to the record. Gives
  // why, when the app has no such screen, and changes nothing then.
  std::optional<std::string> goToScreen(LiveApp& app, const Action& action)
      REQUIRES(mutex_);

  // input.cc
  void buildKeyboard(LiveApp& app) const REQUIRES(mutex_);
  // Whether the focused field is still in the app's tree at `t`.
  bool isLive(const LiveApp& app, const Focus& focus, double t) const
      REQUIRES(mutex_);
  NodePtr focusedField(const LiveApp& app, double t) const REQUIRES(mutex_);
  bool keyboardShown(const LiveApp& app, double t) const REQUIRES(mutex_);

  // record.cc
  // One line of the event log with its time and tags; log_ open.
  void writeLogLine(const nlohmann::json& event, double t) REQUIRES(mutex_);
  // `reached`: the screen frame of the node a touch reached, for the watch.
  void writeEvent(nlohmann::json event,
                  const std::optional<Rect>& reached = std::nullopt)
      REQUIRES(mutex_);
  // The screen frame of the last node of a path from an app's root.
  Rect screenFrameOf(const std::vector<NodePtr>& path) const REQUIRES(mutex_);
  void recordTouch(nlohmann::json event, const TouchTarget& target)
      REQUIRES(mutex_);
  void recordKey(const std::string& bundle, const std::string& key,
                 unsigned flags) REQUIRES(mutex_);
  void recordText(const std::string& bundle, const std::string& text)
      REQUIRES(mutex_);
  // `typed`, when given, is shown as "…" in the record (never in the hook).
  void recordIssue(IssuesToDeliver& out, const std::string& description,
                   const std::string& typed = "") REQUIRES(mutex_);
  void deliver(const IssuesToDeliver& issues) EXCLUDES(mutex_);
  nlohmann::json describeNode(const Node& node) const REQUIRES(mutex_);

  // The device's clock; it has its own lock and is never read under
  // mutex_ by a waiter, so the two locks never meet.
  mutable SimClock clock_;
  const WallTime loaded_;

  mutable Mutex mutex_;
  // the screen and settings; the apps live in apps_
  SceneModel scene_ GUARDED_BY(mutex_);
  std::vector<LiveAppPtr> apps_ GUARDED_BY(mutex_);  // z-order, bottom first
  // Snapshots taken, for "ticks" labels.
  std::uint64_t ticks_ GUARDED_BY(mutex_) = 0;
  // Changes to what queries can see.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  // Scrolls of pages, counted, and the pages of the most recent ones, the
  // latest last (the count of each is scrolls_ less its distance from the
  // end).
  std::uint64_t scrolls_ GUARDED_BY(mutex_) = 0;
  std::deque<std::weak_ptr<Node>> scrolledPages_ GUARDED_BY(mutex_);
  // Nodes added to or taken from a tree.
  std::uint64_t shape_ GUARDED_BY(mutex_) = 0;
  // Whether what is kept of earlier walks is used (see SimDevice::
  // setCaching); the counts above go on either way.
  bool caching_ GUARDED_BY(mutex_) = true;
  // What the walks made since the last reset saw hold over; see matchesOf.
  mutable Steadiness steady_ GUARDED_BY(mutex_);
  // sinceLoad() when the scene was installed.
  double sceneStart_ GUARDED_BY(mutex_) = 0;
  // The most recent events and issues (at most kKeptRecords of each); the
  // event log file has all of them.
  std::deque<nlohmann::json> events_ GUARDED_BY(mutex_);
  std::deque<std::string> issues_ GUARDED_BY(mutex_);
  std::FILE* log_ GUARDED_BY(mutex_) = nullptr;
  nlohmann::json logTags_ GUARDED_BY(mutex_);  // keys added to every log line
  std::function<void(const SimDevice::EventSeen&)> watch_ GUARDED_BY(mutex_);

  Mutex hookMutex_;
  std::shared_ptr<std::function<void(const std::string&)>> hook_
      GUARDED_BY(hookMutex_);
};

// Small geometry and tree facts every part of the device uses.

inline Rect shifted(const Rect& r, const Vector& by) {
  return Rect{r.x + by.dx, r.y + by.dy, r.width, r.height};
}

// Apps in states 0 and 1 cannot be read.
inline bool readable(const LiveApp& app) {
  return app.model.state != AppState::kUnknown &&
         app.model.state != AppState::kNotRunning;
}

// The text a field holds ("" for a value that is not text).
inline std::string textOf(const Node& node) {
  if (const auto* text = std::get_if<std::string>(&node.value)) return *text;
  return "";
}

template <typename Visitor>
bool Core::walk(const LiveApp& app, std::vector<const NodePtr*>& path,
                const Placement& placement, double t, Visitor& visit) const {
  const Visit answer = visit(std::as_const(path), placement);
  if (answer == Visit::kStop) return false;
  if (answer == Visit::kSkip || path.size() > kMaxWalkDepth) {
    return true;
  }
  const Node& node = **path.back();
  const Placement inner = childPlacement(node, placement);
  return forEachChild(app, node, t, [&](const NodePtr& child) {
    assertLocked();  // called within this walk
    path.push_back(&child);
    const bool goOn = walk(app, path, inner, t, visit);
    path.pop_back();
    return goOn;
  });
}

template <typename Visitor>
bool Core::forEachChild(const LiveApp& app, const Node& node, double t,
                        Visitor&& visit) const {
  for (const auto& child : node.children) {
    if (aliveAt(*child, t) && !visit(child)) return false;
  }
  if (&node == app.model.root.get() && keyboardShown(app, t)) {
    if (app.model.keyboard.accessory && !app.accessoryDropped &&
        !visit(app.bar)) {
      return false;
    }
    if (!visit(app.keyboard)) return false;
  }
  return true;
}

template <typename Visitor>
bool Core::forEachOverRoot(const LiveApp& app, const Node& node, double t,
                           Visitor&& visit) const {
  if (&node == app.model.root.get() && keyboardShown(app, t)) {
    if (!visit(app.keyboard)) return false;
    if (app.model.keyboard.accessory && !app.accessoryDropped &&
        !visit(app.bar)) {
      return false;
    }
  }
  return true;
}

template <typename Visitor>
bool Core::forEachChildTopmostFirst(const LiveApp& app, const Node& node,
                                    double t, Visitor&& visit) const {
  if (!forEachOverRoot(app, node, t, visit)) return false;
  // A touch passes over long lists of nodes that lie elsewhere: the nodes a
  // few places on are asked for while one is looked at, so that the walk
  // does not wait on the memory for each in turn.
  constexpr std::ptrdiff_t kAhead = 8;
  const auto first = node.children.rbegin();
  const auto end = node.children.rend();
  for (auto child = first; child != end; ++child) {
    if (end - child > kAhead) __builtin_prefetch(child[kAhead].get());
    if (aliveAt(**child, t) && !visit(*child)) return false;
  }
  return true;
}

// The handle for an app; also the root of every query chain.
std::shared_ptr<Application> makeApplication(std::shared_ptr<Core> core,
                                             const std::string& bundle);

}  // namespace pelmot::platform::sim
