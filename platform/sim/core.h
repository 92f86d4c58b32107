#pragma once

// Internal to the simulated device: the shared state behind SimDevice and
// its handles. Not for use outside platform/sim/.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/sim/scene.h"

namespace pelmot::platform::sim {

// Keyboard focus of one app: the field, from when it has focus (seconds
// since load), and where the caret and selection are.
struct Focus {
  std::weak_ptr<Node> field;
  double since = 0;
  std::size_t caret = 0;  // byte offset, always on a character boundary
  bool selectedAll = false;
};

// An app as the device runs it: the scene's model plus what the user did.
struct LiveApp {
  AppModel model;
  std::optional<Focus> focus;
  bool accessoryDropped = false;
  NodePtr keyboard;  // shown as the root's last child while focused
  NodePtr bar;       // the accessory toolbar, just before the keyboard
  NodePtr done;      // the bar's "Done" button
};
using LiveAppPtr = std::shared_ptr<LiveApp>;

// How a node's frame reaches the screen while walking a tree.
struct Place {
  Vector shift;              // added to the node's frame
  bool inWeb = false;        // inside a web view
  std::optional<Rect> clip;  // the outermost web view's screen frame
};

// A node found in an app's live tree, with its ancestors (root first, the
// node last).
struct Found {
  LiveAppPtr app;
  std::vector<NodePtr> path;
  Place place;
  const NodePtr& node() const { return path.back(); }
};

class Core;

// Something an element handle stands for: resolved against the live tree
// each time it is used. Implemented by the app and element handles.
class Locatable {
 public:
  virtual ~Locatable() = default;
  // Under the device lock: the node now, or absent.
  virtual std::optional<Found> locate(Core& core, double t) = 0;
  virtual std::string describe() const = 0;
  virtual const std::string& bundle() const = 0;
  virtual bool isApplication() const { return false; }
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(SceneModel scene, ClockMode mode);

  // Clock; any thread.
  WallTime now() const;
  double sinceLoad() const;
  // Seconds since the current scene was installed. Under the lock.
  double sceneTime() const { return sinceLoad() - sceneStart_; }
  void sleep(double seconds);
  void advance(double seconds);
  ClockMode mode() const { return mode_; }

  void setIssueHook(std::function<void(const std::string&)> hook);
  Result<bool> openEventLog(const std::string& path);
  std::vector<nlohmann::json> events() const;
  std::vector<std::string> issues() const;
  void clearRecord();

  std::vector<std::string> languages() const;
  std::optional<std::string> systemRoot() const;

  // UI operations (the serving loop's thread).
  AppState state(const std::string& bundle);
  bool exists(Locatable& target);
  Result<Snapshot> snapshot(Locatable& target);
  std::size_t count(Locatable& base, ElementType type,
                    const std::vector<std::string>& labels);
  std::optional<Found> match(Locatable& base, ElementType type,
                             const std::vector<std::string>& labels,
                             std::size_t index, double t);
  void tapElement(Locatable& target);
  std::optional<Point> pointFor(Locatable& base, Vector normalized,
                                Vector offset);
  void tapAt(Point p);
  void drag(Point from, Point to, double press, double velocity, double hold);
  void typeKey(const std::string& bundle, const std::string& key,
               unsigned flags);
  void typeText(const std::string& bundle, const std::string& text);
  // Records an issue from a handle (such as a coordinate of a vanished
  // element) and delivers it.
  void issue(const std::string& description);

  // Seed calls; any thread.
  void setAppState(const std::string& bundle, AppState state);
  Result<bool> replaceScene(SceneModel scene);
  Result<bool> addNode(const std::string& bundle, const std::string& parent,
                       NodePtr node);
  Result<bool> perform(const std::string& bundle, const Action& action);
  void setSnapshotFails(const std::string& bundle, std::int64_t count);
  void setSnapshotDelay(const std::string& bundle, double seconds);
  std::optional<std::string> fieldText(const std::string& bundle,
                                       const std::string& identifier);
  std::optional<std::string> focusedIdentifier(const std::string& bundle);
  Rect screen() const;
  std::vector<std::string> bundles() const;

  // Under the lock, for the handles.
  LiveAppPtr appLocked(const std::string& bundle) const;
  std::optional<Found> rootOf(const std::string& bundle, double t) const;

 private:
  struct Pending {
    std::vector<std::string> issues;
  };

  void install(SceneModel scene);
  void record(nlohmann::json event);
  void raise(Pending& pending, const std::string& description,
             const std::string& typed = "");
  void deliver(Pending& pending);

  bool keyboardShown(const LiveApp& app, double t) const;
  NodePtr focusedField(const LiveApp& app, double t) const;
  bool isLive(const LiveApp& app, const Node& node, double t) const;

  std::vector<NodePtr> childrenOf(const LiveApp& app, const Node& node,
                                  double t) const;
  template <typename F>
  bool walk(const LiveApp& app, std::vector<NodePtr>& path, const Place& place,
            double t, F& visit) const;
  Place childPlace(const Node& node, const Place& place) const;
  bool hitIn(const LiveApp& app, std::vector<NodePtr>& path, const Place& place,
             Point p, double t) const;
  struct Hit {
    LiveAppPtr app;
    std::vector<NodePtr> path;  // empty: the touch hit nothing in the app
  };
  Hit hitTest(Point p, double t) const;
  std::optional<Found> topmost(const LiveAppPtr& app, ElementType type,
                               double t) const;
  void respond(const Hit& hit, double t);
  void run(const LiveAppPtr& owner, const std::vector<NodePtr>& path,
           std::size_t at, const Action& action, double t);
  void setState(const std::string& bundle, AppState state);

  Snapshot snap(const LiveApp& app, const NodePtr& node, const Place& place,
                double t) const;
  std::string labelOf(const Node& node) const;
  nlohmann::json describeNode(const Node& node) const;
  void edit(LiveApp& app, Node& field, const std::string& insert,
            bool deleteBack);

  const ClockMode mode_;
  const WallTime loaded_;
  std::atomic<std::int64_t> virtualNanos_{0};  // virtual time since load

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  SceneModel scene_;
  std::vector<LiveAppPtr> apps_;  // z-order, bottom first
  std::uint64_t ticks_ = 0;
  double sceneStart_ = 0;  // sinceLoad() when the scene was installed
  std::vector<nlohmann::json> events_;
  std::vector<std::string> issues_;
  std::FILE* log_ = nullptr;

  std::mutex hookMutex_;
  // Guarded by hookMutex_.
  std::shared_ptr<std::function<void(const std::string&)>> hook_;

 public:
  ~Core();
};

// The handle for an app; also the root of every query chain.
std::shared_ptr<Application> makeApplication(std::shared_ptr<Core> core,
                                             const std::string& bundle);

}  // namespace pelmot::platform::sim
