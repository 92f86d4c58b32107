// The device's state: installing a scene, the clock, the live trees as they
// are at a moment, and the seed calls that change them.

#include "platform/sim/core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace pelmot::platform::sim {

Core::Core(SceneModel scene, ClockMode mode)
    : clock_(mode), loaded_(clock_.now()) {
  install(std::move(scene));
}

Core::~Core() {
  if (log_) std::fclose(log_);
}

void Core::install(SceneModel scene) {
  scene_ = std::move(scene);
  apps_.clear();
  for (auto& model : scene_.apps) {
    auto app = std::make_shared<LiveApp>();
    app->model = model;
    // A fresh copy, made in one pass with nothing freed on the way, lies in
    // memory in the order the walks read it (each node, then its list of
    // children, then its first child); the tree the loader made is spread
    // among everything it freed while reading.
    if (model.root) app->model.root = cloneNode(*model.root);
    // The loader's tree stays as loaded, for a fresh "main".
    if (model.changesScreens) app->loaded = model.root;
    buildKeyboard(*app);
    apps_.push_back(std::move(app));
  }
  // The live apps own the trees from now on.
  scene_.apps.clear();
  changed();
}

// ---------------------------------------------------------------- clock

WallTime Core::now() const { return clock_.now(); }

double Core::sinceLoad() const { return secondsBetween(loaded_, now()); }

void Core::sleep(double seconds) { clock_.sleep(seconds); }

void Core::advance(double seconds) { clock_.advance(seconds); }

// ---------------------------------------------------------------- scene

std::vector<std::string> Core::languages() const {
  MutexLock lock(mutex_);
  return scene_.languages;
}

std::optional<std::string> Core::systemRoot() const {
  MutexLock lock(mutex_);
  return scene_.systemRoot;
}

std::vector<std::string> Core::bundles() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& app : apps_) out.push_back(app->model.bundle);
  return out;
}

Rect Core::screen() const {
  MutexLock lock(mutex_);
  return Rect{0, 0, scene_.width, scene_.height};
}

AppState Core::state(const std::string& bundle) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  return app ? app->model.state : AppState::kNotRunning;
}

// ---------------------------------------------------------------- trees

LiveAppPtr Core::appNamed(const std::string& bundle) const {
  for (const auto& app : apps_) {
    if (app->model.bundle == bundle) return app;
  }
  return nullptr;
}

std::optional<LocatedNode> Core::rootOf(const std::string& bundle) const {
  auto app = appNamed(bundle);
  if (!app || !readable(*app)) return std::nullopt;
  return LocatedNode{app, {app->model.root}, Placement{}};
}

bool Core::boundedAliveAt(const Node& node, double t) const {
  // Each bound, once passed, stays passed: only a bound still ahead marks a
  // change to come.
  if (node.after && !(t >= *node.after)) {
    changesAt(*node.after);
    return false;
  }
  if (node.until) {
    if (!(t < *node.until)) return false;
    changesAt(*node.until);
  }
  return true;
}

Placement Core::childPlacement(const Node& node,
                               const Placement& placement) const {
  // A web view inside a page scrolls with that page, not on its own.
  if (node.type != ElementType::kWebView || placement.inWebView) {
    return placement;
  }
  const Rect screenFrame = shifted(node.frame, placement.shift);
  Placement inner;
  inner.shift = Vector{screenFrame.x - node.more().offset.dx,
                       screenFrame.y - node.more().offset.dy};
  inner.inWebView = true;
  return inner;
}

// ---------------------------------------------------------------- seeds

void Core::setState(const std::string& bundle, AppState state) {
  auto app = appNamed(bundle);
  if (!app) return;
  app->model.state = state;
  changed();
  if (!readable(*app)) app->focus.reset();
  if (state == AppState::kRunningForeground) {
    std::erase(apps_, app);
    apps_.push_back(app);
  }
}

void Core::setAppState(const std::string& bundle, AppState state) {
  MutexLock lock(mutex_);
  setState(bundle, state);
}

Status Core::replaceScene(SceneModel scene) {
  MutexLock lock(mutex_);
  install(std::move(scene));
  sceneStart_ = sinceLoad();
  return {};
}

Status Core::addNode(const std::string& bundle, const std::string& parent,
                     NodePtr node) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  if (!app) return Error{"no app '" + bundle + "' in the scene"};
  const std::vector<NodePtr> into =
      parent.empty() ? std::vector<NodePtr>{app->model.root}
                     : pathToIdentifier(app->model.root, parent);
  if (into.empty()) {
    return Error{"no node with identifier '" + parent + "' in '" + bundle +
                 "'"};
  }
  auto placed = checkScreenPositions(into, *node, "node");
  if (!placed.ok()) return placed.error();
  into.back()->children.push_back(std::move(node));
  changed();
  reshaped();
  return {};
}

void Core::dropFocus(const std::string& bundle) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  if (!app || !app->focus) return;
  // The keyboard goes with the focus: the lists of matches that hold it, or
  // that its coming would have changed, are stale.
  app->focus.reset();
  changed();
}

void Core::setSnapshotFails(const std::string& bundle, std::int64_t count) {
  MutexLock lock(mutex_);
  if (auto app = appNamed(bundle)) app->model.snapshotFails = count;
}

void Core::setSnapshotDelay(const std::string& bundle, double seconds) {
  MutexLock lock(mutex_);
  if (auto app = appNamed(bundle)) {
    app->model.snapshotDelay =
        std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kMaxStep) : 0;
  }
}

void Core::setCaching(bool on) {
  MutexLock lock(mutex_);
  caching_ = on;
}

std::optional<std::string> Core::fieldText(const std::string& bundle,
                                           const std::string& identifier) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  if (!app) return std::nullopt;
  const auto path = pathToIdentifier(app->model.root, identifier);
  if (path.empty()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&path.back()->value)) {
    return *text;
  }
  return std::nullopt;
}

}  // namespace pelmot::platform::sim
