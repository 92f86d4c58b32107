// The device's caches checked against the device without them: random
// scenes, and random operations on them (queries kept across changes,
// element taps and coordinate taps, drags that scroll pages, typing, nodes
// shown and removed, app states, the clock passing over nodes' life spans),
// made alike on a device with its caches and on one without. Every answer,
// snapshot, count, event and issue must be the same on both.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

constexpr char kFront[] = "com.example.front";
constexpr char kBack[] = "com.example.back";
constexpr double kWidth = 390;
constexpr double kHeight = 844;
// Where the front app's field lies (the back app's lies 50 points lower).
constexpr double kFieldTop = 20;
// Where the front app's page lies.
constexpr double kPageTop = 600;
constexpr double kPageHeight = 200;

// Few labels, so that queries by label find several nodes and taps by
// label reach several.
const std::vector<std::string> kLabels = {"A", "B", "Go", "Caf\u00e9", ""};

// The identifiers of a scene: actions and seed calls name them, so some
// name nothing when their node is gone, and some name several nodes.
constexpr int kIdentifiers = 40;

// Draws a random scene and random nodes for it.
class SceneDraw {
 public:
  explicit SceneDraw(std::mt19937& random) : random_(random) {}

  int below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }
  double between(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  std::string identifier() { return "n" + std::to_string(below(kIdentifiers)); }
  std::string label() { return kLabels[static_cast<std::size_t>(below(5))]; }

  // A frame on the screen, now and then one of no size (a group as captures
  // give it) or one sticking out of the screen.
  json frame() {
    if (chance(0.1)) return {between(0, kWidth), between(0, kHeight), 0, 0};
    const double x = between(-20, kWidth - 20);
    const double y = between(-20, kHeight - 20);
    return {x, y, between(10, 300), between(10, 300)};
  }

  // What every node may have: an identifier, a life span, no visibility.
  // Life spans are few (`timed` the share of nodes with each bound): each
  // one a walk meets ends the stretch of time its list holds over.
  void common(json& node, double timed = 0.05) {
    node["identifier"] = identifier();
    if (chance(timed)) node["after"] = between(0, 20);
    if (chance(timed)) {
      node["until"] = node.contains("after")
                          ? node["after"].get<double>() + between(0.5, 15)
                          : between(0.5, 25);
    }
    if (chance(0.06)) node["visible"] = false;
  }

  // An action of a button, or of a button inside a sheet or alert
  // (`overlay`), which may dismiss it.
  json action(bool overlay) {
    switch (below(overlay ? 6 : 5)) {
      case 0:
        return {{"remove", identifier()}};
      case 1: {
        json action = {{"show", node(2, false)}};
        if (chance(0.5)) action["into"] = identifier();
        if (chance(0.2)) action["app"] = chance(0.5) ? kFront : kBack;
        return action;
      }
      case 2:
        return {{"set", identifier()}, {"label", label()}};
      case 3:
        return {{"state", chance(0.5) ? kFront : kBack},
                {"to", chance(0.5) ? 3 : 4}};
      case 4:
        return {{"set", identifier()}, {"value", label()}};
      default:
        return {{"dismiss", true}};
    }
  }

  // A node and its subtree, `depth` levels at most.
  json node(int depth, bool overlay) {
    static const char* const kLeaves[] = {
        "button", "staticText", "textField", "secureTextField",
        "cell",   "link",       "image",     "toolbar"};
    const int kind = depth > 0 ? below(12) : 12 + below(8);
    json node;
    if (kind < 3) {
      node = {{"type", "other"}, {"frame", frame()}};
      node["children"] = children(depth - 1, overlay, 1 + below(4));
    } else if (kind == 3 || kind == 6) {
      node = {{"type", "webView"}, {"frame", frame()}};
      node["content"] = {between(kWidth, 3 * kWidth),
                         between(kHeight, 4 * kHeight)};
      node["children"] = children(depth - 1, overlay, 2 + below(5));
      // Pages that hold long lists: a scroll moves every run of them.
      if (chance(0.3)) node["children"].push_back(longList());
      for (int i = 0; i < 3; ++i)
        node["children"].push_back(leaf("cell", overlay));
    } else if (kind == 4) {
      node = {{"type", "sheet"}, {"frame", frame()}};
      node["children"] = children(depth - 1, true, 1 + below(3));
    } else if (kind == 5) {
      node = longList();
    } else if (kind < 12) {
      return leaf(kLeaves[below(8)], overlay);
    } else {
      return leaf(kLeaves[kind - 12], overlay);
    }
    common(node);
    return node;
  }

  json leaf(const std::string& type, bool overlay) {
    json node = {{"type", type}, {"frame", frame()}, {"label", label()}};
    common(node);
    if (type == "button" && chance(0.7)) {
      node["on_tap"] = json::array();
      for (int i = below(3); i >= 0; --i)
        node["on_tap"].push_back(action(overlay));
    }
    if (type == "staticText" && chance(0.15)) node["ticks"] = true;
    if (type == "textField" || type == "secureTextField") {
      if (chance(0.3)) node["value"] = "xy";
      if (chance(0.2)) node["focus_delay"] = between(0, 3);
      if (chance(0.1)) node["max_length"] = 4;
    }
    return node;
  }

  json children(int depth, bool overlay, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(node(depth, overlay));
    return list;
  }

  // A list long enough to be passed over by runs: rows in a column, some
  // of no size, a few with life spans or hidden.
  json longList() {
    json list = {{"type", "other"}, {"frame", frame()}};
    list["children"] = json::array();
    const int rows = 64 + below(70);
    const double x = between(0, kWidth - 50);
    for (int i = 0; i < rows; ++i) {
      json row = {{"type", chance(0.8) ? "cell" : "staticText"},
                  {"label", label()},
                  {"frame", chance(0.05) ? json{x, i * 15.0, 0, 0}
                                         : json{x + between(-5, 5), i * 15.0,
                                                between(5, 200), 14}}};
      common(row, 0.01);
      list["children"].push_back(std::move(row));
    }
    common(list);
    // Named apart, so that nodes are added to the long lists often.
    list["identifier"] = "list" + std::to_string(below(2));
    return list;
  }

  json alert() {
    json node = {
        {"type", "alert"}, {"label", label()}, {"frame", {50, 300, 290, 200}}};
    node["children"] = json::array();
    for (int i = 0; i < 2; ++i) {
      node["children"].push_back({{"type", "button"},
                                  {"label", label()},
                                  {"frame", {50.0 + 145 * i, 450, 145, 50}},
                                  {"on_tap", json::array({action(true)})}});
    }
    common(node);
    return node;
  }

  json scene() {
    json springboard = {{"bundle", kSpringboard}, {"tree", json::array()}};
    if (chance(0.3)) springboard["tree"].push_back(alert());
    json front = {{"bundle", kFront},
                  {"tree", children(3, false, 3 + below(5))}};
    json back = {{"bundle", kBack},
                 {"state", chance(0.5) ? 4 : 3},
                 {"tree", children(2, false, 2 + below(4))}};
    for (json* app : {&front, &back}) {
      // A text whose label is the count of snapshots alone, for the
      // queries that look for that count.
      (*app)["tree"].push_back({{"type", "staticText"},
                                {"ticks", true},
                                {"frame", {10, 10, 100, 20}}});
      // And over the rest, a field that taps reach.
      (*app)["tree"].push_back(
          {{"type", "textField"},
           {"identifier", app == &front ? "frontField" : "backField"},
           {"frame",
            {0, app == &front ? kFieldTop : kFieldTop + 50, kWidth, 40}}});
      if (chance(0.4)) {
        (*app)["keyboard"] = {{"show_delay", between(0, 2)},
                              {"accessory", chance(0.7)}};
      }
    }
    // Over all of the front app, a page that holds a long list: drags and
    // taps land there often, and nodes are added to its list.
    json list = longList();
    list["identifier"] = "pageList";
    list["frame"] = {0, 0, 0, 0};
    list.erase("after");
    list.erase("until");
    list.erase("visible");
    front["tree"].push_back({{"type", "webView"},
                             {"label", "Page"},
                             {"frame", {0, kPageTop, kWidth, kPageHeight}},
                             {"content", {2 * kWidth, 1600}},
                             {"children", {list}}});
    // The back app first: in front, it lies over the other.
    return {{"apps", {springboard, back, front}}};
  }

 private:
  std::mt19937& random_;
};

// A snapshot as JSON, to compare whole trees and show where they differ.
json described(const Snapshot& snapshot) {
  json node = {{"type", static_cast<int>(snapshot.elementType)},
               {"frame",
                {snapshot.frame.x, snapshot.frame.y, snapshot.frame.width,
                 snapshot.frame.height}},
               {"label", snapshot.label},
               {"identifier", snapshot.identifier}};
  if (const std::string* text = snapshot.textValue()) node["value"] = *text;
  if (const double* number = std::get_if<double>(&snapshot.value)) {
    node["value"] = *number;
  }
  if (snapshot.placeholderValue)
    node["placeholder"] = *snapshot.placeholderValue;
  if (!snapshot.children.empty()) {
    node["children"] = json::array();
    for (const Snapshot& child : snapshot.children) {
      node["children"].push_back(described(child));
    }
  }
  return node;
}

json described(const Result<Snapshot>& snapshot) {
  return snapshot.ok() ? described(*snapshot) : json(snapshot.error().message);
}

// One device and the handles made on it, made in the same order on each
// side so that the n-th of one side is the n-th of the other. Queries and
// elements live as long as the side: what they keep of earlier answers is
// what is checked.
class Side {
 public:
  Side(const std::string& scene, bool caching)
      : device_(testing::deviceFor(scene)) {
    if (!device_) return;
    device_->setCaching(caching);
    device_->setIssueHook(
        [this](const std::string& d) { issues_.push_back(d); });
    for (const char* bundle : {kSpringboard, kFront, kBack}) {
      apps_.push_back(device_->application(bundle));
    }
    const ElementType types[] = {
        ElementType::kAny,      ElementType::kButton,
        ElementType::kCell,     ElementType::kStaticText,
        ElementType::kOther,    ElementType::kTextField,
        ElementType::kSheet,    ElementType::kAlert,
        ElementType::kKeyboard, ElementType::kKey,
        ElementType::kWebView,  ElementType::kSecureTextField};
    for (const auto& app : apps_) {
      for (ElementType type : types) {
        auto query = app->descendantsMatchingType(type);
        if (type == ElementType::kKeyboard || type == ElementType::kKey) {
          keyboards_.push_back(queries_.size());
        }
        if ((type == ElementType::kTextField ||
             type == ElementType::kSecureTextField) &&
            app != apps_[0]) {
          for (std::size_t i = 0; i < 3; ++i) {
            fields_.push_back(elements_.size() + i);
          }
        }
        addQuery(query);
        if (type == ElementType::kAny || type == ElementType::kButton ||
            type == ElementType::kCell || type == ElementType::kStaticText) {
          for (const char* label : {"A", "Go", "Cafe\u0301"}) {
            addQuery(query->matchingLabel(label));
          }
        }
      }
      // Queries under elements, which resolve their base through the
      // queries that made them, and so see what those lists saw.
      auto of = [&](ElementType type) {
        return app->descendantsMatchingType(type);
      };
      const std::shared_ptr<Query> under[] = {
          app->sheets()->firstMatch()->descendantsMatchingType(
              ElementType::kButton),
          of(ElementType::kWebView)
              ->firstMatch()
              ->descendantsMatchingType(ElementType::kCell),
          of(ElementType::kWebView)
              ->elementBoundByIndex(1)
              ->descendantsMatchingType(ElementType::kAny),
          of(ElementType::kOther)
              ->elementBoundByIndex(1)
              ->descendantsMatchingType(ElementType::kAny)
              ->matchingLabel("B"),
          of(ElementType::kOther)
              ->firstMatch()
              ->descendantsMatchingType(ElementType::kStaticText),
          of(ElementType::kAny)
              ->elementBoundByIndex(5)
              ->descendantsMatchingType(ElementType::kAny),
      };
      if (app != apps_[0]) {
        nested_.push_back(elements_.size());
        addQuery(of(ElementType::kWebView)
                     ->matchingLabel("Page")
                     ->firstMatch()
                     ->descendantsMatchingType(ElementType::kCell));
      }
      for (const auto& query : under) {
        nested_.push_back(elements_.size());
        addQuery(query);
      }
      // The cells of each of the first pages: a scroll moves them.
      for (std::size_t page = 0; page < 4; ++page) {
        nested_.push_back(elements_.size());
        addQuery(of(ElementType::kWebView)
                     ->elementBoundByIndex(page)
                     ->descendantsMatchingType(ElementType::kCell));
      }
    }
  }

  // A snapshot of the element, counting those taken: each one that
  // succeeds moves the ticking labels on.
  json snapshot(Element& element) {
    Result<Snapshot> taken = element.snapshot();
    if (taken.ok()) ++ticks_;
    return described(taken);
  }

  // The number of the app's static texts whose label is `ticks`, through a
  // query kept for that label: asked before a snapshot moves the ticking
  // labels there, and again after.
  std::size_t ticking(std::size_t app, std::uint64_t ticks) {
    auto& query = tickQueries_[{app, ticks}];
    if (!query) {
      query = apps_[app]
                  ->descendantsMatchingType(ElementType::kStaticText)
                  ->matchingLabel(std::to_string(ticks));
    }
    return query->count();
  }
  std::uint64_t ticks() const { return ticks_; }

  // The elements bound through queries under other elements.
  const std::vector<std::size_t>& nested() const { return nested_; }
  const std::vector<std::size_t>& fields() const { return fields_; }
  // The queries asked after every operation, whose answers change with
  // what a cache may miss: those under elements, and the keyboard's.
  std::vector<std::size_t> watched() {
    std::vector<std::size_t> queries;
    for (std::size_t h : nested_) queries.push_back(queryOf_[h]);
    queries.insert(queries.end(), keyboards_.begin(), keyboards_.end());
    return queries;
  }

  bool ready() const { return device_ != nullptr; }
  SimDevice& device() { return *device_; }
  std::size_t queries() const { return queries_.size(); }
  std::size_t elements() const { return elements_.size(); }
  Query& query(std::size_t i) { return *queries_[i]; }
  // The query that made the element.
  Query& queryOf(std::size_t element) { return *queries_[queryOf_[element]]; }
  Element& element(std::size_t i) { return *elements_[i]; }
  Application& app(std::size_t i) { return *apps_[i]; }
  const std::vector<std::string>& issues() const { return issues_; }

 private:
  void addQuery(std::shared_ptr<Query> query) {
    elements_.push_back(query->firstMatch());
    for (std::size_t i : {1, 3}) {
      elements_.push_back(query->elementBoundByIndex(i));
    }
    queryOf_.resize(elements_.size(), queries_.size());
    queries_.push_back(std::move(query));
  }

  std::unique_ptr<SimDevice> device_;
  std::vector<std::shared_ptr<Application>> apps_;
  std::vector<std::shared_ptr<Query>> queries_;
  std::vector<std::shared_ptr<Element>> elements_;
  std::vector<std::string> issues_;
  std::vector<std::size_t> nested_;
  std::vector<std::size_t> queryOf_;    // the query of each element
  std::vector<std::size_t> keyboards_;  // queries of keyboards and keys
  std::vector<std::size_t> fields_;     // elements that are fields
  std::uint64_t ticks_ = 0;
  std::map<std::pair<std::size_t, std::uint64_t>, std::shared_ptr<Query>>
      tickQueries_;
};

// One random operation, drawn once and made on each side; gives what it
// saw, to compare.
enum class Kind {
  kCount,
  kSnapshot,
  kExists,
  kTapElement,
  kTapPoint,
  kDrag,
  kTypeText,
  kTypeKey,
  kAdvance,
  kAddNode,
  kRemove,
  kSnapshotApp,
  kSetState,
  kShowSheet,
  kDropFocus,
  kReplaceScene,
  kTapElementPoint,
  kTapField,
};

// How often each kind is drawn, in the order above: reads most, and
// changes of every sort often enough that each meets the reads after it.
const std::vector<double> kWeights = {12, 12, 6, 8, 10, 8, 5,   4, 6,
                                      4,  2,  4, 3, 2,  3, 1.5, 3, 5};

struct Operation {
  Kind kind = Kind::kCount;
  std::size_t handle = 0;  // a query, an element or an app
  double x = 0, y = 0, dx = 0, dy = 0;
  std::string text;
  std::string parent;   // where a node is added
  std::string removed;  // which identifier is removed
  AppState state = AppState::kRunningForeground;
  json node;
};

// The centre of a node of the screen as it is, for a touch that lands
// on something: a web view's when `page` and there is one.
std::optional<Point> nodeCentre(SceneDraw& draw, SimDevice& device, bool page) {
  static const char* const kBundles[] = {kFront, kBack, kSpringboard};
  const auto looked = device.look(kBundles[draw.below(3)]);
  if (!looked) return std::nullopt;
  std::vector<const Snapshot*> nodes;
  std::vector<const Snapshot*> pages;
  std::vector<const Snapshot*> todo = {&looked->snapshot};
  while (!todo.empty()) {
    const Snapshot* node = todo.back();
    todo.pop_back();
    nodes.push_back(node);
    if (node->elementType == ElementType::kWebView) pages.push_back(node);
    for (const Snapshot& child : node->children) todo.push_back(&child);
  }
  const auto& from = page && !pages.empty() ? pages : nodes;
  const Snapshot* node =
      from[static_cast<std::size_t>(draw.below(static_cast<int>(from.size())))];
  return Point{node->frame.midX(), node->frame.midY()};
}

// Most operations use a few handles drawn for the scene, so that each is
// asked again after changes; the rest use any. Touches land mostly on
// nodes of the screen as the device without caches shows it.
Operation drawOperation(SceneDraw& draw, std::mt19937& random, Side& plain,
                        const std::vector<std::size_t>& hot) {
  Operation op;
  op.kind = static_cast<Kind>(std::discrete_distribution<int>(
      kWeights.begin(), kWeights.end())(random));
  op.handle = draw.chance(0.8) ? hot[static_cast<std::size_t>(
                                     draw.below(static_cast<int>(hot.size())))]
                               : static_cast<std::size_t>(draw.below(
                                     static_cast<int>(plain.elements())));
  op.x = draw.between(0, kWidth);
  op.y = draw.between(0, kHeight);
  if (op.kind == Kind::kTapField) {
    // A field of the front or back app, by its element, or at the fields
    // that lie over the rest: the keyboard comes.
    const std::vector<std::size_t>& fields = plain.fields();
    op.handle = fields[static_cast<std::size_t>(
        draw.below(static_cast<int>(fields.size())))];
    if (draw.chance(0.7)) {
      op.kind = Kind::kTapPoint;
      op.y = kFieldTop + 20 + (draw.chance(0.5) ? 0 : 50);
      return op;
    }
  }
  if ((op.kind == Kind::kTapPoint || op.kind == Kind::kDrag) &&
      draw.chance(0.4)) {
    op.y = draw.between(kPageTop, kPageTop + kPageHeight);
  } else if ((op.kind == Kind::kTapPoint || op.kind == Kind::kDrag) &&
             draw.chance(0.6)) {
    if (auto centre =
            nodeCentre(draw, plain.device(), op.kind == Kind::kDrag)) {
      op.x = centre->x;
      op.y = centre->y;
    }
  }
  op.dx = draw.between(-600, 600);
  op.dy = draw.between(-900, 900);
  static const char* const kTexts[] = {"ab", "\b", "\b\b\b", "Caf\u00e9",
                                       "x\by"};
  op.text = kTexts[draw.below(5)];
  static const char* const kParents[] = {"", "pageList", "pageList", "list0",
                                         "list1"};
  op.parent = draw.chance(0.2) ? draw.identifier() : kParents[draw.below(5)];
  op.state = static_cast<AppState>(
      std::discrete_distribution<int>({0, 1, 1, 2, 5})(random));
  if (op.kind == Kind::kAddNode) {
    // Into the page's list, now and then a row as large as the page, which
    // every touch on the page then meets first.
    op.node = op.parent == "pageList" && draw.chance(0.5)
                  ? json{{"type", "cell"},
                         {"label", draw.label()},
                         {"identifier", draw.identifier()},
                         {"frame", {0, 0, 2 * kWidth, 1600}}}
                  : draw.node(2, false);
  }
  if (op.kind == Kind::kShowSheet) {
    op.node = {{"type", "sheet"},
               {"identifier", "shownSheet"},
               {"frame", {0, 400, 390, 444}},
               {"children",
                {{{"type", "button"},
                  {"label", "Go"},
                  {"frame", {20, 700, 350, 44}},
                  {"on_tap", {{{"dismiss", true}}}}}}}};
  }
  op.removed = draw.identifier();
  return op;
}

json apply(Side& side, const Operation& op, const std::string& scene) {
  Element& element = side.element(op.handle % side.elements());
  Query& query = side.queryOf(op.handle % side.elements());
  Application& app = side.app(op.handle % 3);
  const std::string bundle = app.bundleIdentifier();
  switch (op.kind) {
    case Kind::kCount:
      return query.count();
    case Kind::kSnapshot:
      return side.snapshot(element);
    case Kind::kExists:
      return element.exists();
    case Kind::kTapElement:
      element.tap();
      return nullptr;
    case Kind::kTapPoint:
      app.coordinateWithNormalizedOffset({0, 0})
          ->coordinateWithOffset({op.x, op.y})
          ->tap();
      return nullptr;
    case Kind::kDrag: {
      auto from =
          app.coordinateWithNormalizedOffset({0, 0})->coordinateWithOffset(
              {op.x, op.y});
      auto to = from->coordinateWithOffset({op.dx, op.dy});
      from->pressForDurationThenDragToCoordinate(0.05, *to, 2000, 0.05);
      return nullptr;
    }
    case Kind::kTypeText:
      side.app(1).typeText(op.text);
      return nullptr;
    case Kind::kTypeKey: {
      static const char* const kKeys[] = {kKeyDelete, kKeyRightArrow, "a"};
      side.app(1 + op.handle % 2)
          .typeKey(kKeys[op.handle % 3], op.handle % 2 ? kCommandFlag : 0);
      return nullptr;
    }
    case Kind::kAdvance:
      side.device().advance(op.x / 60);
      return nullptr;
    case Kind::kAddNode:
      return side.device()
          .addNode(op.parent == "pageList" ? kFront : bundle, op.parent,
                   op.node)
          .ok();
    case Kind::kRemove:
      return side.device().perform(bundle, {{"remove", op.removed}}).ok();
    case Kind::kSnapshotApp:
      return side.snapshot(app);
    case Kind::kSetState:
      side.device().setAppState(bundle, op.state);
      return nullptr;
    case Kind::kShowSheet:
      // As a fault shows it, or as a tap's action does.
      if (op.handle % 2) return side.device().showNode(bundle, op.node).ok();
      return side.device().perform(bundle, {{"show", op.node}}).ok();
    case Kind::kDropFocus:
      side.device().dropFocus(bundle);
      return nullptr;
    case Kind::kTapElementPoint:
    case Kind::kTapField:
      element.coordinateWithNormalizedOffset({0.5, 0.5})->tap();
      return nullptr;
    case Kind::kReplaceScene:
      // The scene as loaded, its handles kept.
      return side.device().replaceScene(scene).ok();
  }
  return nullptr;
}

// What one side shows after an operation: the watched queries' counts
// before and after the rest; a few of the scene's handles asked again, in
// turn, with their queries; before and after each snapshot, the texts that
// show the count of snapshots; and the elements bound through other
// elements, which move with every scroll of their page.
json observe(Side& side, int operation, const std::vector<std::size_t>& hot) {
  json seen = json::array();
  const std::vector<std::size_t> watched = side.watched();
  for (std::size_t q : watched) seen.push_back(side.query(q).count());
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t h =
        hot[(static_cast<std::size_t>(operation) * 4 + k) % hot.size()];
    seen.push_back(side.queryOf(h).count());
    const std::size_t app = 1 + k % 2;
    seen.push_back(side.ticking(app, side.ticks() + 1));
    seen.push_back(side.snapshot(side.element(h)));
    seen.push_back(side.ticking(app, side.ticks()));
  }
  for (std::size_t h : side.nested()) {
    seen.push_back(side.snapshot(side.element(h)));
  }
  for (std::size_t q : watched) seen.push_back(side.query(q).count());
  return seen;
}

// Scenes per build: fewer where the sanitizers slow every walk (the
// sanitizer builds are also unoptimised); their seeds are the first of the
// plain build's.
#if defined(PELMOT_THREAD_SANITIZER) || defined(PELMOT_ADDRESS_SANITIZER)
constexpr int kScenes = 6;
#else
constexpr int kScenes = 60;
#endif
constexpr int kOperations = 120;

TEST(DeviceCaches, GiveWhatTheDeviceWithoutThemGives) {
  for (int seed = 1; seed <= kScenes; ++seed) {
    SCOPED_TRACE("scene seed " + std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    SceneDraw draw(random);
    const std::string scene = draw.scene().dump();
    Side cached(scene, true);
    Side plain(scene, false);
    ASSERT_TRUE(cached.ready() && plain.ready()) << scene;
    std::vector<std::size_t> hot = cached.nested();
    for (int i = 0; i < 8; ++i) {
      hot.push_back(static_cast<std::size_t>(
          draw.below(static_cast<int>(cached.elements()))));
    }
    for (int i = 0; i < kOperations; ++i) {
      const Operation op = drawOperation(draw, random, plain, hot);
      const json seen = apply(cached, op, scene);
      const json expected = apply(plain, op, scene);
      const json after = observe(cached, i, hot);
      const json expectedAfter = observe(plain, i, hot);
      const auto events = cached.device().events();
      const auto expectedEvents = plain.device().events();
      if (seen != expected || after != expectedAfter ||
          events != expectedEvents || cached.issues() != plain.issues()) {
        ADD_FAILURE() << "operation " << i << " (kind "
                      << static_cast<int>(op.kind) << ", handle " << op.handle
                      << ") differs\n  cached: " << seen.dump()
                      << "\n  without: " << expected.dump()
                      << "\n  then cached: " << after.dump().substr(0, 2000)
                      << "\n  then without: "
                      << expectedAfter.dump().substr(0, 2000) << "\n  events "
                      << events.size() << " / " << expectedEvents.size()
                      << ", issues " << cached.issues().size() << " / "
                      << plain.issues().size() << "\nscene: " << scene;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace pelmot::platform::sim
