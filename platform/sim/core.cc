#include "platform/sim/core.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/sim/element_types.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// Walks stop this deep. Scenes nest at most 200 levels, but "show" actions
// may stack nodes further at run time.
constexpr std::size_t kMaxWalkDepth = 1000;

// Longest single sleep or clock step honoured, in seconds; the virtual
// clock counts nanoseconds in 64 bits.
constexpr double kMaxStep = 1e8;

// Delays are sums of doubles: allow for their rounding.
constexpr double kSlack = 1e-9;

constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";
constexpr char kEllipsis[] = "\xE2\x80\xA6";
constexpr char kBullet[] = "\xE2\x80\xA2";

Rect shifted(const Rect& r, const Vector& by) {
  return Rect{r.x + by.dx, r.y + by.dy, r.width, r.height};
}

std::string replaceAll(std::string text, const std::string& what,
                       const std::string& with) {
  if (what.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

// Event records hold only valid UTF-8 so that they can always be written.
std::string clean(const std::string& text) { return decodeUtf8(text); }

std::string typeTitle(ElementType type) {
  std::string name(elementTypeName(type));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

std::string describeField(const Node& n) {
  std::string what = typeTitle(n.type);
  const std::string& name = !n.label.empty()        ? n.label
                            : !n.identifier.empty() ? n.identifier
                            : n.placeholder         ? *n.placeholder
                                                    : n.label;
  if (!name.empty()) what += " '" + name + "'";
  return what;
}

NodePtr button(const std::string& label, Rect frame) {
  auto n = std::make_shared<Node>();
  n->type = ElementType::kButton;
  n->label = label;
  n->frame = frame;
  return n;
}

// The keyboard and its accessory bar for a screen of `width` x `height`.
void buildKeyboard(LiveApp& app, double width, double height) {
  const double h = app.model.keyboard.height;
  const double top = height - h;
  auto keyboard = std::make_shared<Node>();
  keyboard->type = ElementType::kKeyboard;
  keyboard->frame = Rect{0, top, width, h};
  const double keyWidth = width / 10;
  const double rowHeight = h / 5;
  const char* row = "qwertyuiop";
  for (int i = 0; i < 10; ++i) {
    auto key = std::make_shared<Node>();
    key->type = ElementType::kKey;
    key->label = std::string(1, row[i]);
    key->frame = Rect{i * keyWidth, top + 8, keyWidth, rowHeight};
    keyboard->children.push_back(key);
  }
  keyboard->children.push_back(button(
      "shift", Rect{0, top + 8 + 2 * rowHeight, 1.5 * keyWidth, rowHeight}));
  keyboard->children.push_back(
      button("delete", Rect{width - 1.5 * keyWidth, top + 8 + 2 * rowHeight,
                            1.5 * keyWidth, rowHeight}));
  keyboard->children.push_back(
      button("Return", Rect{width - 2.5 * keyWidth, top + 8 + 3 * rowHeight,
                            2.5 * keyWidth, rowHeight}));
  app.keyboard = keyboard;

  const double barTop = top - 44;
  auto bar = std::make_shared<Node>();
  bar->type = ElementType::kToolbar;
  bar->frame = Rect{0, barTop, width, 44};
  bar->children.push_back(button("Previous", Rect{8, barTop, 40, 44}));
  bar->children.push_back(button("Next", Rect{52, barTop, 40, 44}));
  app.done = button("Done", Rect{width - 68, barTop, 60, 44});
  bar->children.push_back(app.done);
  app.bar = bar;
}

// First node (pre-order, alive or not) with this identifier.
NodePtr findIdentifier(const NodePtr& node, const std::string& id,
                       std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return nullptr;
  if (!id.empty() && node->identifier == id) return node;
  for (const auto& c : node->children) {
    if (auto found = findIdentifier(c, id, depth + 1)) return found;
  }
  return nullptr;
}

void forIdentifier(Node& node, const std::string& id,
                   const std::function<void(Node&)>& f, std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return;
  if (node.identifier == id) f(node);
  for (const auto& c : node.children) forIdentifier(*c, id, f, depth + 1);
}

void removeIdentifier(Node& node, const std::string& id,
                      std::size_t depth = 0) {
  if (depth > kMaxWalkDepth) return;
  std::erase_if(node.children,
                [&](const NodePtr& c) { return c->identifier == id; });
  for (const auto& c : node.children) removeIdentifier(*c, id, depth + 1);
}

bool readable(const LiveApp& app) {
  return app.model.state != AppState::kUnknown &&
         app.model.state != AppState::kNotRunning;
}

std::string textOf(const Node& n) {
  if (const auto* s = std::get_if<std::string>(&n.value)) return *s;
  return "";
}

}  // namespace

Core::Core(SceneModel scene, ClockMode mode)
    : mode_(mode), loaded_(WallClock::now()) {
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
    buildKeyboard(*app, scene_.width, scene_.height);
    apps_.push_back(std::move(app));
  }
  // The live apps own the trees from now on.
  scene_.apps.clear();
}

// ---------------------------------------------------------------- clock

WallTime Core::now() const {
  if (mode_ == ClockMode::kReal) return WallClock::now();
  return loaded_ + std::chrono::duration_cast<WallClock::duration>(
                       std::chrono::nanoseconds(virtualNanos_.load()));
}

double Core::sinceLoad() const { return secondsBetween(loaded_, now()); }

void Core::sleep(double seconds) {
  if (!(seconds > 0)) return;
  seconds = std::min(seconds, kMaxStep);
  if (mode_ == ClockMode::kVirtual) {
    advance(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

void Core::advance(double seconds) {
  if (mode_ != ClockMode::kVirtual || !(seconds > 0)) return;
  seconds = std::min(seconds, kMaxStep);
  virtualNanos_ += static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// ---------------------------------------------------------------- record

void Core::setIssueHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hookMutex_);
  hook_ = hook ? std::make_shared<std::function<void(const std::string&)>>(
                     std::move(hook))
               : nullptr;
}

Result<bool> Core::openEventLog(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) {
    return Error{path + ": cannot open the event log: " + std::strerror(errno)};
  }
  std::lock_guard lock(mutex_);
  if (log_) std::fclose(log_);
  log_ = file;
  return true;
}

std::vector<json> Core::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> Core::issues() const {
  std::lock_guard lock(mutex_);
  return issues_;
}

void Core::clearRecord() {
  std::lock_guard lock(mutex_);
  events_.clear();
  issues_.clear();
}

void Core::record(json event) {
  if (log_) {
    const std::string line =
        event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fputs(line.c_str(), log_);
    std::fflush(log_);
  }
  events_.push_back(std::move(event));
}

void Core::raise(Pending& pending, const std::string& description,
                 const std::string& typed) {
  issues_.push_back(description);
  record({{"event", "issue"},
          {"description", clean(replaceAll(description, typed, kEllipsis))}});
  pending.issues.push_back(description);
}

void Core::deliver(Pending& pending) {
  std::shared_ptr<std::function<void(const std::string&)>> hook;
  {
    std::lock_guard lock(hookMutex_);
    hook = hook_;
  }
  if (!hook) return;
  for (const auto& description : pending.issues) {
    // A hook that throws must not take the device (or the caller) down.
    try {
      (*hook)(description);
    } catch (...) {
    }
  }
}

void Core::issue(const std::string& description) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    raise(pending, description);
  }
  deliver(pending);
}

std::vector<std::string> Core::languages() const {
  std::lock_guard lock(mutex_);
  return scene_.languages;
}

std::optional<std::string> Core::systemRoot() const {
  std::lock_guard lock(mutex_);
  return scene_.systemRoot;
}

std::vector<std::string> Core::bundles() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& app : apps_) out.push_back(app->model.bundle);
  return out;
}

Rect Core::screen() const {
  std::lock_guard lock(mutex_);
  return Rect{0, 0, scene_.width, scene_.height};
}

// ---------------------------------------------------------------- trees

LiveAppPtr Core::appLocked(const std::string& bundle) const {
  for (const auto& app : apps_) {
    if (app->model.bundle == bundle) return app;
  }
  return nullptr;
}

std::optional<Found> Core::rootOf(const std::string& bundle, double) const {
  auto app = appLocked(bundle);
  if (!app || !readable(*app)) return std::nullopt;
  return Found{app, {app->model.root}, Place{}};
}

bool Core::isLive(const LiveApp& app, const Node& target, double t) const {
  bool found = false;
  std::vector<NodePtr> path{app.model.root};
  auto visit = [&](const std::vector<NodePtr>& p, const Place&) {
    if (p.back().get() == &target) {
      found = true;
      return 2;
    }
    return 0;
  };
  // Only the scene's tree: the keyboard's own nodes never take focus.
  for (const auto& c : app.model.root->children) {
    if (found) break;
    if (!c->aliveAt(t)) continue;
    path.push_back(c);
    walk(app, path, Place{}, t, visit);
    path.pop_back();
  }
  return found;
}

NodePtr Core::focusedField(const LiveApp& app, double t) const {
  if (!app.focus || !readable(app)) return nullptr;
  auto field = app.focus->field.lock();
  if (!field || t + kSlack < app.focus->since || !isLive(app, *field, t)) {
    return nullptr;
  }
  return field;
}

bool Core::keyboardShown(const LiveApp& app, double t) const {
  return app.focus &&
         t + kSlack >= app.focus->since + app.model.keyboard.showDelay &&
         focusedField(app, t) != nullptr;
}

std::vector<NodePtr> Core::childrenOf(const LiveApp& app, const Node& node,
                                      double t) const {
  std::vector<NodePtr> out;
  out.reserve(node.children.size() + 2);
  for (const auto& c : node.children) {
    if (c->aliveAt(t)) out.push_back(c);
  }
  if (&node == app.model.root.get() && keyboardShown(app, t)) {
    if (app.model.keyboard.accessory && !app.accessoryDropped) {
      out.push_back(app.bar);
    }
    out.push_back(app.keyboard);
  }
  return out;
}

Place Core::childPlace(const Node& node, const Place& place) const {
  if (node.type != ElementType::kWebView || place.inWeb) return place;
  const Rect screenFrame = shifted(node.frame, place.shift);
  Place inner;
  inner.shift =
      Vector{screenFrame.x - node.offset.dx, screenFrame.y - node.offset.dy};
  inner.inWeb = true;
  inner.clip = place.clip ? place.clip->intersection(screenFrame) : screenFrame;
  return inner;
}

// Pre-order from path.back(); `visit` answers 0 (descend), 1 (skip the
// subtree) or 2 (stop the walk). Returns false once stopped.
template <typename F>
bool Core::walk(const LiveApp& app, std::vector<NodePtr>& path,
                const Place& place, double t, F& visit) const {
  const int answer = visit(std::as_const(path), place);
  if (answer == 2) return false;
  if (answer == 1 || path.size() > kMaxWalkDepth) return true;
  const NodePtr node = path.back();
  const Place inner = childPlace(*node, place);
  for (const auto& c : childrenOf(app, *node, t)) {
    path.push_back(c);
    const bool go_on = walk(app, path, inner, t, visit);
    path.pop_back();
    if (!go_on) return false;
  }
  return true;
}

std::string Core::labelOf(const Node& node) const {
  if (!node.ticks) return node.label;
  return node.label.empty() ? std::to_string(ticks_)
                            : node.label + " " + std::to_string(ticks_);
}

json Core::describeNode(const Node& node) const {
  return {{"type", std::string(elementTypeName(node.type))},
          {"label", clean(labelOf(node))},
          {"identifier", clean(node.identifier)}};
}

std::optional<Found> Core::topmost(const LiveAppPtr& app, ElementType type,
                                   double t) const {
  std::optional<Found> last;
  std::vector<NodePtr> path{app->model.root};
  auto visit = [&](const std::vector<NodePtr>& p, const Place& place) {
    if (p.back()->type == type) last = Found{app, p, place};
    return 0;
  };
  walk(*app, path, Place{}, t, visit);
  return last;
}

// ---------------------------------------------------------------- queries

AppState Core::state(const std::string& bundle) {
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  return app ? app->model.state : AppState::kNotRunning;
}

bool Core::exists(Locatable& target) {
  std::lock_guard lock(mutex_);
  return target.locate(*this, sceneTime()).has_value();
}

std::optional<Found> Core::match(Locatable& base, ElementType type,
                                 const std::vector<std::string>& labels,
                                 std::size_t index, double t) {
  auto from = base.locate(*this, t);
  if (!from) return std::nullopt;
  std::optional<Found> result;
  std::size_t seen = 0;
  const std::size_t start = from->path.size();
  auto visit = [&](const std::vector<NodePtr>& p, const Place& place) {
    if (p.size() == start) return 0;  // the base itself is no descendant
    const Node& n = *p.back();
    if (type != ElementType::kAny && n.type != type) return 0;
    for (const auto& label : labels) {
      if (!canonicallyEqual(labelOf(n), label)) return 0;
    }
    if (seen++ == index) {
      result = Found{from->app, p, place};
      return 2;
    }
    return 0;
  };
  std::vector<NodePtr> path = from->path;
  walk(*from->app, path, from->place, t, visit);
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
  auto visit = [&](const std::vector<NodePtr>& p, const Place&) {
    if (p.size() == start) return 0;
    const Node& n = *p.back();
    if (type != ElementType::kAny && n.type != type) return 0;
    for (const auto& label : labels) {
      if (!canonicallyEqual(labelOf(n), label)) return 0;
    }
    ++seen;
    return 0;
  };
  std::vector<NodePtr> path = from->path;
  walk(*from->app, path, from->place, t, visit);
  return seen;
}

Snapshot Core::snap(const LiveApp& app, const NodePtr& node, const Place& place,
                    double t) const {
  Snapshot s;
  s.elementType = node->type;
  s.frame = shifted(node->frame, place.shift);
  s.label = labelOf(*node);
  s.identifier = node->identifier;
  s.placeholderValue = node->placeholder;
  s.value = node->value;
  if (node->type == ElementType::kSecureTextField) {
    if (const auto* text = std::get_if<std::string>(&node->value)) {
      std::string masked;
      for (std::size_t i = 0; i < characterCount(*text); ++i) masked += kBullet;
      s.value = masked;
    }
  }
  const Place inner = childPlace(*node, place);
  for (const auto& c : childrenOf(app, *node, t)) {
    s.children.push_back(snap(app, c, inner, t));
  }
  return s;
}

Result<Snapshot> Core::snapshot(Locatable& target) {
  const std::string& bundle = target.bundle();
  const std::string notRunning =
      "cannot snapshot '" + bundle + "': the app is not running";
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    auto app = appLocked(bundle);
    if (!app || !readable(*app)) return Error{notRunning};
    delay = app->model.snapshotDelay;
  }
  sleep(delay);
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  if (!app || !readable(*app)) return Error{notRunning};
  if (app->model.snapshotFails != 0) {
    if (app->model.snapshotFails > 0) --app->model.snapshotFails;
    return Error{"cannot snapshot '" + bundle +
                 "': the snapshot failed (simulated fault)"};
  }
  const double t = sceneTime();
  auto found = target.locate(*this, t);
  if (!found) return Error{"No matches found for " + target.describe()};
  ++ticks_;
  return snap(*found->app, found->node(), found->place, t);
}

std::optional<Point> Core::pointFor(Locatable& base, Vector normalized,
                                    Vector offset) {
  std::lock_guard lock(mutex_);
  Rect frame{0, 0, scene_.width, scene_.height};
  if (!base.isApplication()) {
    auto found = base.locate(*this, sceneTime());
    if (!found) return std::nullopt;
    frame = shifted(found->node()->frame, found->place.shift);
  }
  return Point{frame.x + frame.width * normalized.dx + offset.dx,
               frame.y + frame.height * normalized.dy + offset.dy};
}

// ---------------------------------------------------------------- touches

bool Core::hitIn(const LiveApp& app, std::vector<NodePtr>& path,
                 const Place& place, Point p, double t) const {
  if (path.size() > kMaxWalkDepth) return false;
  const Node& node = *path.back();
  const Place inner = childPlace(node, place);
  const auto children = childrenOf(app, node, t);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    path.push_back(*it);
    if (hitIn(app, path, inner, p, t)) return true;
    path.pop_back();
  }
  return shifted(node.frame, place.shift).contains(p) &&
         (!place.clip || place.clip->contains(p));
}

Core::Hit Core::hitTest(Point p, double t) const {
  // A system alert takes every touch on the screen.
  if (auto springboard = appLocked(kSpringboard);
      springboard && readable(*springboard)) {
    if (auto alert = topmost(springboard, ElementType::kAlert, t)) {
      Hit hit{springboard, {}};
      std::vector<NodePtr> path = alert->path;
      if (hitIn(*springboard, path, alert->place, p, t)) hit.path = path;
      return hit;
    }
  }
  for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) {
    const LiveAppPtr& app = *it;
    if (app->model.state != AppState::kRunningForeground) continue;
    std::vector<NodePtr> path{app->model.root};
    if (!hitIn(*app, path, Place{}, p, t) || path.size() < 2) continue;
    // The keyboard and its bar lie over everything, sheets included.
    if (path[1] == app->keyboard || path[1] == app->bar) return {app, path};
    if (auto sheet = topmost(app, ElementType::kSheet, t)) {
      std::vector<NodePtr> inSheet = sheet->path;
      if (hitIn(*app, inSheet, sheet->place, p, t)) return {app, inSheet};
      return {app, {}};
    }
    return {app, path};
  }
  return {nullptr, {}};
}

void Core::setState(const std::string& bundle, AppState state) {
  auto app = appLocked(bundle);
  if (!app) return;
  app->model.state = state;
  if (!readable(*app)) app->focus.reset();
  if (state == AppState::kRunningForeground) {
    std::erase(apps_, app);
    apps_.push_back(app);
  }
}

void Core::run(const LiveAppPtr& owner, const std::vector<NodePtr>& path,
               std::size_t at, const Action& action, double) {
  LiveAppPtr target = action.app ? appLocked(*action.app) : owner;
  switch (action.kind) {
    case Action::Kind::kDismiss:
      for (std::size_t j = std::min(at, path.size() - 1); j >= 1; --j) {
        const ElementType type = path[j]->type;
        if (type == ElementType::kAlert || type == ElementType::kSheet) {
          std::erase(path[j - 1]->children, path[j]);
          break;
        }
      }
      break;
    case Action::Kind::kRemove:
      if (target) removeIdentifier(*target->model.root, action.identifier);
      break;
    case Action::Kind::kShow:
      if (target) {
        NodePtr into =
            action.identifier.empty()
                ? target->model.root
                : findIdentifier(target->model.root, action.identifier);
        if (into) into->children.push_back(cloneNode(*action.node));
      }
      break;
    case Action::Kind::kSet:
      if (target) {
        forIdentifier(*target->model.root, action.identifier, [&](Node& n) {
          if (action.label) n.label = *action.label;
          if (action.value) n.value = *action.value;
        });
      }
      break;
    case Action::Kind::kState:
      setState(action.bundle, action.to);
      break;
  }
}

void Core::respond(const Hit& hit, double t) {
  if (!hit.app || hit.path.empty()) return;
  LiveApp& app = *hit.app;
  for (std::size_t i = hit.path.size(); i-- > 0;) {
    const NodePtr& node = hit.path[i];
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
      for (const auto& action : actions) run(hit.app, hit.path, i, action, t);
      return;
    }
  }
}

void Core::tapAt(Point p) {
  std::lock_guard lock(mutex_);
  const double t = sceneTime();
  const Hit hit = hitTest(p, t);
  record({{"event", "tap"},
          {"point", {p.x, p.y}},
          {"app", hit.app ? json(hit.app->model.bundle) : json(nullptr)},
          {"hit",
           hit.path.empty() ? json(nullptr) : describeNode(*hit.path.back())}});
  respond(hit, t);
}

void Core::tapElement(Locatable& target) {
  std::optional<Point> centre;
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    auto found = target.locate(*this, sceneTime());
    if (found) {
      const Rect f = shifted(found->node()->frame, found->place.shift);
      centre = Point{f.midX(), f.midY()};
    } else {
      raise(pending, "No matches found for " + target.describe());
    }
  }
  deliver(pending);
  if (centre) tapAt(*centre);
}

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
    const Hit hit = hitTest(from, t);
    record({{"event", "drag"},
            {"from", {from.x, from.y}},
            {"to", {to.x, to.y}},
            {"press", press},
            {"velocity", velocity},
            {"hold", hold},
            {"app", hit.app ? json(hit.app->model.bundle) : json(nullptr)},
            {"hit", hit.path.empty() ? json(nullptr)
                                     : describeNode(*hit.path.back())}});
    // The outermost web view under the finger scrolls.
    for (const auto& n : hit.path) {
      if (n->type == ElementType::kWebView) {
        page = n;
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
  const Vector content =
      web->content.value_or(Vector{web->frame.width, web->frame.height});
  const double maxX = std::max(0.0, content.dx - web->frame.width);
  const double maxY = std::max(0.0, content.dy - web->frame.height);
  web->offset.dx = std::clamp(web->offset.dx + (from.x - to.x), 0.0, maxX);
  web->offset.dy = std::clamp(web->offset.dy + (from.y - to.y), 0.0, maxY);
}

// ---------------------------------------------------------------- keys

void Core::edit(LiveApp& app, Node& field, const std::string& insert,
                bool deleteBack) {
  Focus& focus = *app.focus;
  std::string text = textOf(field);
  if (focus.selectedAll) {
    text.clear();
    focus.caret = 0;
    focus.selectedAll = false;
    if (deleteBack) {
      field.value = text;
      return;
    }
  }
  const auto bounds = characterBoundaries(text);
  // Snap the caret to a character start (text may have changed under it).
  std::size_t caret = 0;
  for (std::size_t b : bounds) {
    if (b <= focus.caret) caret = b;
  }
  if (deleteBack) {
    std::size_t start = 0;
    for (std::size_t b : bounds) {
      if (b < caret) start = b;
    }
    if (caret > 0) text.erase(start, caret - start);
    focus.caret = caret > 0 ? start : 0;
    field.value = text;
    return;
  }
  std::string before = text.substr(0, caret);
  const std::string after = text.substr(caret);
  if (!field.maxLength ||
      characterCount(before + insert + after) <= *field.maxLength) {
    before += insert;
  } else {
    const auto pieces = characterBoundaries(insert);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      std::string next =
          before + insert.substr(pieces[i], pieces[i + 1] - pieces[i]);
      if (characterCount(next + after) > *field.maxLength) break;
      before = std::move(next);
    }
  }
  focus.caret = before.size();
  field.value = before + after;
}

void Core::typeKey(const std::string& bundle, const std::string& key,
                   unsigned flags) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    const double t = sceneTime();
    const bool special = key == kKeyDelete || key == kKeyRightArrow;
    if (flags == 0 && !special) {
      // A plain key is typed text: its characters are not written down.
      record({{"event", "text"},
              {"app", clean(bundle)},
              {"characters", characterCount(key)}});
    } else {
      record({{"event", "key"},
              {"app", clean(bundle)},
              {"key", key == kKeyDelete       ? std::string("delete")
                      : key == kKeyRightArrow ? std::string("rightArrow")
                                              : clean(key)},
              {"modifiers", flags}});
    }
    auto app = appLocked(bundle);
    NodePtr field = app ? focusedField(*app, t) : nullptr;
    if (!field) {
      raise(pending, kNoFocus);
    } else if (flags & kCommandFlag) {
      if (key == kKeyRightArrow) {
        app->focus->caret = textOf(*field).size();
        app->focus->selectedAll = false;
      } else if ((key == "a" || key == "A") && field->selectAll &&
                 !textOf(*field).empty()) {
        app->focus->selectedAll = true;
      }
    } else if (key == kKeyDelete) {
      edit(*app, *field, "", true);
    } else if (key == kKeyRightArrow) {
      const std::string text = textOf(*field);
      if (app->focus->selectedAll) {
        app->focus->caret = text.size();
      } else {
        for (std::size_t b : characterBoundaries(text)) {
          if (b > app->focus->caret) {
            app->focus->caret = b;
            break;
          }
        }
      }
      app->focus->selectedAll = false;
    } else if (field->rejectsText) {
      raise(pending,
            "Failed to type \"" + key + "\" into " + describeField(*field) +
                ": the element does not accept text input.",
            key);
    } else {
      edit(*app, *field, key, false);
    }
  }
  deliver(pending);
}

void Core::typeText(const std::string& bundle, const std::string& text) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    const double t = sceneTime();
    record({{"event", "text"},
            {"app", clean(bundle)},
            {"characters", characterCount(text)}});
    auto app = appLocked(bundle);
    NodePtr field = app ? focusedField(*app, t) : nullptr;
    if (!field) {
      raise(pending, kNoFocus);
    } else if (field->rejectsText) {
      raise(pending,
            "Failed to type \"" + text + "\" into " + describeField(*field) +
                ": the element does not accept text input.",
            text);
    } else {
      // Runs of Delete characters delete; everything else is inserted.
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\b') {
          if (i > start) {
            edit(*app, *field, text.substr(start, i - start), false);
          }
          if (i < text.size()) edit(*app, *field, "", true);
          start = i + 1;
        }
      }
    }
  }
  deliver(pending);
}

// ---------------------------------------------------------------- seeds

void Core::setAppState(const std::string& bundle, AppState state) {
  std::lock_guard lock(mutex_);
  setState(bundle, state);
}

Result<bool> Core::replaceScene(SceneModel scene) {
  std::lock_guard lock(mutex_);
  install(std::move(scene));
  sceneStart_ = sinceLoad();
  return true;
}

Result<bool> Core::addNode(const std::string& bundle, const std::string& parent,
                           NodePtr node) {
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  if (!app) return Error{"no app '" + bundle + "' in the scene"};
  NodePtr into = parent.empty() ? app->model.root
                                : findIdentifier(app->model.root, parent);
  if (!into) {
    return Error{"no node with identifier '" + parent + "' in '" + bundle +
                 "'"};
  }
  into->children.push_back(std::move(node));
  return true;
}

Result<bool> Core::perform(const std::string& bundle, const Action& action) {
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  if (!app) return Error{"no app '" + bundle + "' in the scene"};
  if (action.kind == Action::Kind::kDismiss) {
    return Error{"\"dismiss\" acts only on a tapped node"};
  }
  run(app, {app->model.root}, 0, action, sceneTime());
  return true;
}

void Core::setSnapshotFails(const std::string& bundle, std::int64_t count) {
  std::lock_guard lock(mutex_);
  if (auto app = appLocked(bundle)) app->model.snapshotFails = count;
}

void Core::setSnapshotDelay(const std::string& bundle, double seconds) {
  std::lock_guard lock(mutex_);
  if (auto app = appLocked(bundle)) {
    app->model.snapshotDelay =
        std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kMaxStep) : 0;
  }
}

std::optional<std::string> Core::fieldText(const std::string& bundle,
                                           const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  if (!app) return std::nullopt;
  NodePtr node = findIdentifier(app->model.root, identifier);
  if (!node) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&node->value)) return *s;
  return std::nullopt;
}

std::optional<std::string> Core::focusedIdentifier(const std::string& bundle) {
  std::lock_guard lock(mutex_);
  auto app = appLocked(bundle);
  if (!app) return std::nullopt;
  NodePtr field = focusedField(*app, sceneTime());
  if (!field) return std::nullopt;
  return field->identifier;
}

}  // namespace pelmot::platform::sim
