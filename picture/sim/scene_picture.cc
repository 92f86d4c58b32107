#include "picture/sim/scene_picture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "picture/canvas.h"
#include "picture/svg.h"
#include "picture/text_layout.h"
#include "platform/element_types.h"
#include "platform/text.h"

namespace pelmot::picture::sim {

namespace {

using platform::AppState;
using platform::ElementKind;
using platform::ElementType;
using platform::kSpringboard;
using platform::Rect;
using platform::Snapshot;

// What a node's box is drawn as besides the element kinds a reading of the
// screen lists: the parts of the screen that have looks of their own.
enum class ScreenPart {
  kBar,
  kKey,
  kKeyboard,
  kSurface,  // an alert or a sheet
  kWebView,
  kImage,
  kContainer,  // anything else
};

// A node's box: an element of one of the kinds a reading lists, in the
// colours the reply pictures give it, or a part of the screen.
using BoxKind = std::variant<platform::ElementKind, ScreenPart>;

// Whether `box` is `value` (an element kind or a part of the screen).
template <typename T>
bool is(const BoxKind& box, T value) {
  const T* held = std::get_if<T>(&box);
  return held != nullptr && *held == value;
}

BoxKind boxKindOf(ElementType type) {
  if (platform::isBarType(type)) return ScreenPart::kBar;
  switch (type) {
    case ElementType::kKey:
      return ScreenPart::kKey;
    case ElementType::kKeyboard:
      return ScreenPart::kKeyboard;
    case ElementType::kAlert:
    case ElementType::kSheet:
      return ScreenPart::kSurface;
    case ElementType::kWebView:
      return ScreenPart::kWebView;
    case ElementType::kImage:
      return ScreenPart::kImage;
    default:
      break;
  }
  // Every type that takes text is drawn as a field, text views included.
  if (platform::isFieldType(type)) return platform::ElementKind::kField;
  if (std::optional<platform::ElementKind> kind = platform::kindOf(type)) {
    return *kind;
  }
  return ScreenPart::kContainer;
}

BoxKind boxKindOf(const Snapshot& node) {
  // A browser's top bar is a plain element known by its identifier; it
  // covers the page as the other bars do.
  if (node.identifier == "TopBrowserBar" &&
      node.elementType != ElementType::kWebView) {
    return ScreenPart::kBar;
  }
  return boxKindOf(node.elementType);
}

// The style sheet's class of a box: an element kind's is its name in the
// replies, which the reply pictures' colours go by.
std::string_view classOf(const BoxKind& box) {
  if (const auto* kind = std::get_if<platform::ElementKind>(&box)) {
    return platform::kindName(*kind);
  }
  switch (std::get<ScreenPart>(box)) {
    case ScreenPart::kBar:
      return "bar";
    case ScreenPart::kKey:
      return "key";
    case ScreenPart::kKeyboard:
      return "keyboard";
    case ScreenPart::kSurface:
      return "surface";
    case ScreenPart::kWebView:
      return "webview";
    case ScreenPart::kImage:
      return "image";
    case ScreenPart::kContainer:
      break;
  }
  return "container";
}

// One "•" per character of a text value, at most this many.
constexpr std::size_t kMostBullets = 40;

std::string bulletsFor(const std::string& text) {
  const std::size_t characters = platform::characterCount(text);
  std::string bullets;
  for (std::size_t i = 0; i < std::min(characters, kMostBullets); ++i) {
    bullets += "\u2022";
  }
  if (characters > kMostBullets) bullets += "\u2026";
  return bullets;
}

// A field's value as a picture shows it: as it is, or with `valuesHidden`
// by its length alone.
std::string shownValue(const Snapshot& node, const std::string& text,
                       bool valuesHidden) {
  if (!valuesHidden || !platform::isFieldType(node.elementType)) return text;
  return bulletsFor(text);
}

std::string tipFor(const Snapshot& node, bool valuesHidden) {
  std::string tip(platform::elementTypeName(node.elementType));
  if (!node.label.empty()) tip += " \u201c" + singleLine(node.label) + "\u201d";
  if (!node.identifier.empty()) tip += "\nidentifier: " + node.identifier;
  if (const auto* text = node.textValue(); text != nullptr && !text->empty()) {
    tip += "\nvalue: " + shownValue(node, *text, valuesHidden);
  } else if (const auto* number = std::get_if<double>(&node.value)) {
    tip += "\nvalue: " + svgNumber(*number);
  }
  if (node.placeholderValue && !node.placeholderValue->empty()) {
    tip += "\nplaceholder: " + *node.placeholderValue;
  }
  tip += "\nframe: " + frameText(node.frame);
  return tip;
}

std::string valueText(const Snapshot& node, bool valuesHidden) {
  if (const auto* text = node.textValue()) {
    return shownValue(node, *text, valuesHidden);
  }
  if (const auto* number = std::get_if<double>(&node.value)) {
    return svgNumber(*number);
  }
  return "";
}

// The words inside a node's box: only nodes that show content get them;
// a container's own label (an alert's title, a bar's name) is in its
// tooltip, since its children show the same text where it is seen.
void drawContent(SvgWriter& svg, const Snapshot& node, const BoxKind& box,
                 bool valuesHidden) {
  TextStyle style;
  style.fontSize = std::clamp(node.frame.height * 0.45, 9.0, 14.0);
  style.minFontSize = 8;
  style.padding = std::min(4.0, node.frame.height / 6);
  const std::string value = valueText(node, valuesHidden);
  if (is(box, ElementKind::kField)) {
    style.align = Align::kStart;
    if (!value.empty()) {
      if (!node.label.empty()) {
        writeCaptionedValue(svg, node.frame, node.label, value, style);
      } else {
        writeText(svg, node.frame, value, style);
      }
      return;
    }
    style.cls = "placeholder";
    writeText(
        svg, node.frame,
        !node.label.empty() ? node.label : node.placeholderValue.value_or(""),
        style);
    return;
  }
  const std::string& label = !node.label.empty() ? node.label : value;
  // A text view drawn as a bar (a browser's top bar) keeps a text's
  // alignment.
  if (is(box, ElementKind::kText) ||
      node.elementType == ElementType::kTextView) {
    style.align = Align::kStart;
  } else if (is(box, ElementKind::kLink)) {
    style.cls = "link-label";
  } else if (is(box, ScreenPart::kImage) || is(box, ScreenPart::kContainer)) {
    style.cls = "caption";
  }
  writeText(svg, node.frame, label, style);
}

// The nodes of the drawn snapshots that take no touches because they or an
// ancestor are hidden.
using HiddenNodes = std::unordered_set<const Snapshot*>;

// Hidden nodes are drawn faint (the outermost one's group) with dashed
// boxes: a person sees that they are there and take nothing. Added to the
// style sheet only when a picture has some, so that others stay as they
// were.
constexpr char kHiddenStyle[] =
    ".faded{opacity:0.4}"
    ".box.hidden{stroke-dasharray:3 3}";

// Whether a span from `a` of length `length` shares anything with one
// from `b` of `bLength`; a span without length shows nothing.
bool overlaps(double a, double length, double b, double bLength) {
  return length > 0 && a < b + bLength && a + length > b;
}

// Whether anything of `frame` lies inside `clip`.
bool seenIn(const Rect& frame, const Rect& clip) {
  return overlaps(frame.x, frame.width, clip.x, clip.width) &&
         overlaps(frame.y, frame.height, clip.y, clip.height);
}

// Whether a node cuts what lies in it to its frame: a web view with a size
// does (its page scrolls under it); nothing else does.
bool cutsChildren(const Snapshot& node) {
  return node.elementType == ElementType::kWebView && node.frame.width > 0 &&
         node.frame.height > 0;
}

Rect cutTo(const Rect& clip, const Rect& frame) {
  const double x0 = std::max(clip.x, frame.x);
  const double y0 = std::max(clip.y, frame.y);
  const double x1 = std::min(clip.maxX(), frame.maxX());
  const double y1 = std::min(clip.maxY(), frame.maxY());
  return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// Where the children of `node` can be seen, when the node itself is seen
// within `clip`.
Rect clipForChildren(const Snapshot& node, const Rect& clip) {
  return cutsChildren(node) ? cutTo(clip, node.frame) : clip;
}

std::size_t nodesIn(const Snapshot& node) {
  std::size_t count = 1;
  for (const auto& child : node.children) count += nodesIn(child);
  return count;
}

// The boxes a picture leaves out: nodes whose frames lie outside what
// holds them on the screen.
std::size_t unseenBoxes(const Snapshot& node, const Rect& clip) {
  std::size_t count = seenIn(node.frame, clip) ? 0 : 1;
  const Rect inner = clipForChildren(node, clip);
  for (const auto& child : node.children) count += unseenBoxes(child, inner);
  return count;
}

// Keeps of `node`'s subtree what has something seen within `clip`, with
// its hidden flags (`flags` read from `at`, the kept ones appended to
// `kept`, both in pre-order); whether anything of it is seen.
bool keepSeen(Snapshot& node, const Rect& clip, const std::vector<bool>& flags,
              std::size_t& at, std::vector<bool>& kept) {
  kept.push_back(at < flags.size() && flags[at]);
  ++at;
  bool any = seenIn(node.frame, clip);
  const Rect inner = clipForChildren(node, clip);
  std::vector<Snapshot> children;
  for (auto& child : node.children) {
    const std::size_t mark = kept.size();
    if (keepSeen(child, inner, flags, at, kept)) {
      children.push_back(std::move(child));
      any = true;
    } else {
      kept.resize(mark);
    }
  }
  node.children = std::move(children);
  return any;
}

class ScenePainter {
 public:
  ScenePainter(SvgWriter& svg, const HiddenNodes& hidden, bool valuesHidden,
               bool onlySeen)
      : svg_(svg),
        hidden_(hidden),
        valuesHidden_(valuesHidden),
        onlySeen_(onlySeen) {}

  // Draws a node and its subtree, leaving out the shown alerts when
  // `skipAlerts` is set (the home screen's alerts are drawn over every app).
  void draw(const Snapshot& node, const Rect& clip, bool inWeb, bool skipAlerts,
            bool inHidden = false) {
    const bool hidden = hidden_.count(&node) > 0;
    if (skipAlerts && node.elementType == ElementType::kAlert && !hidden) {
      return;
    }
    if (onlySeen_ && !seenIn(node.frame, clip)) {
      // Not on the screen: its box is left out, what lies in it may show.
      const bool web = inWeb || node.elementType == ElementType::kWebView;
      const Rect inner = clipForChildren(node, clip);
      for (const auto& child : node.children) {
        draw(child, inner, web, skipAlerts, inHidden);
      }
      return;
    }
    const BoxKind box = boxKindOf(node);
    const std::string boxClass = "box " + std::string(classOf(box)) +
                                 (inWeb ? " web" : "") +
                                 (hidden ? " hidden" : "");
    svg_.begin(
        "g",
        {{"class",
          "node " + std::string(platform::elementTypeName(node.elementType)) +
              (hidden && !inHidden ? " faded" : "")}});
    svg_.withText("title", {},
                  tipFor(node, valuesHidden_) +
                      (hidden ? "\nhidden: takes no touches" : ""));
    Attributes round;
    if (is(box, ScreenPart::kSurface)) round = {{"rx", "12"}};
    if (is(box, ElementKind::kButton) || is(box, ScreenPart::kKey)) {
      round = {{"rx", "4"}};
    }
    svg_.rect(node.frame, boxClass, round);
    // Elements and keys show their words inside their boxes whatever they
    // hold; anything else only when it holds nothing drawn over them.
    if (node.children.empty() || std::holds_alternative<ElementKind>(box) ||
        is(box, ScreenPart::kKey)) {
      drawContent(svg_, node, box, valuesHidden_);
    }
    if (cutsChildren(node)) {
      // The page lies in page coordinates moved by the scroll offset; what
      // is outside the web view's frame is not on the screen. A web view
      // without a size cuts nothing, as it limits no touches.
      const std::string id = svg_.freshId("page");
      svg_.begin("clipPath", {{"id", id}});
      svg_.rect(node.frame, "");
      svg_.end();
      svg_.begin("g", {{"clip-path", "url(#" + id + ")"}});
      const Rect inner = cutTo(clip, node.frame);
      for (const auto& child : node.children) {
        draw(child, inner, true, skipAlerts, hidden);
      }
      svg_.end();
    } else {
      const bool web = inWeb || node.elementType == ElementType::kWebView;
      for (const auto& child : node.children) {
        draw(child, clip, web, skipAlerts, hidden);
      }
    }
    svg_.end();
  }

 private:
  SvgWriter& svg_;
  const HiddenNodes& hidden_;
  const bool valuesHidden_;
  const bool onlySeen_;
};

bool contains(const Snapshot& node, ElementType type) {
  if (node.elementType == type) return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [type](const Snapshot& c) { return contains(c, type); });
}

// The shown alerts of a tree, outermost ones only, in pre-order; a hidden
// one is drawn in its place in the tree instead.
void collectAlerts(const Snapshot& node, const HiddenNodes& hidden,
                   std::vector<const Snapshot*>& out) {
  if (node.elementType == ElementType::kAlert && hidden.count(&node) == 0) {
    out.push_back(&node);
    return;
  }
  for (const auto& child : node.children) collectAlerts(child, hidden, out);
}

void markHidden(const Snapshot& node, const std::vector<bool>& flags,
                std::size_t& at, HiddenNodes& out) {
  if (at < flags.size() && flags[at]) out.insert(&node);
  ++at;
  for (const auto& child : node.children) markHidden(child, flags, at, out);
}

// The hidden nodes of every snapshot, once the views stay where they are.
HiddenNodes hiddenNodesOf(const std::vector<AppView>& apps) {
  HiddenNodes out;
  for (const auto& app : apps) {
    std::size_t at = 0;
    if (app.snapshot) markHidden(*app.snapshot, app.hidden, at, out);
  }
  return out;
}

std::string stateWords(AppState state) {
  switch (state) {
    case AppState::kUnknown:
      return "state unknown";
    case AppState::kNotRunning:
      return "not running";
    case AppState::kRunningBackgroundSuspended:
      return "background, suspended";
    case AppState::kRunningBackground:
      return "background";
    case AppState::kRunningForeground:
      return "foreground";
  }
  return "state " + std::to_string(static_cast<int>(state));
}

// Each app of the device in z-order, bottom first, with the snapshot of
// each one that is drawn (and of the home screen, for its alert), taken by
// `take(view)`.
template <typename Take>
SceneView viewOf(platform::sim::SimDevice& device, Take&& take) {
  SceneView scene;
  scene.screen = device.screen();
  for (const auto& bundle : device.bundles()) {
    AppView view;
    view.bundle = bundle;
    view.state = device.application(bundle)->state();
    const bool foreground = view.state == AppState::kRunningForeground;
    // The home screen's alert shows whenever the home screen can be read.
    const bool wanted =
        foreground || (bundle == kSpringboard &&
                       view.state >= AppState::kRunningBackgroundSuspended);
    if (wanted) take(view);
    if (view.snapshot) view.name = view.snapshot->label;
    view.drawn = foreground && view.snapshot.has_value();
    scene.apps.push_back(std::move(view));
  }
  return scene;
}

// The home screen's alerts, which lie over every app.
std::vector<const Snapshot*> alertsOver(const std::vector<AppView>& apps,
                                        const HiddenNodes& hidden) {
  std::vector<const Snapshot*> alerts;
  for (const auto& app : apps) {
    if (app.bundle == kSpringboard && app.snapshot) {
      collectAlerts(*app.snapshot, hidden, alerts);
    }
  }

  return alerts;
}

Legend sceneLegend(const Rect& screen, const std::vector<AppView>& apps,
                   const std::vector<const Snapshot*>& alerts, bool showsHidden,
                   std::size_t leftOut, const ScenePictureOptions& options) {
  Legend legend;
  if (!options.heading.empty()) legend.heading(options.heading);
  legend.heading("simulated screen " + svgNumber(screen.width) + " \u00d7 " +
                 svgNumber(screen.height) + ", apps bottom first");
  for (const auto& app : apps) {
    std::string line = (app.name.empty() ? app.bundle : app.name) + " (" +
                       app.bundle + "): " + stateWords(app.state);
    if (!app.failure.empty()) {
      line += ", no snapshot: " + app.failure;
    } else if (!app.drawn) {
      line += ", not drawn";
    }
    legend.line(line);
  }
  if (leftOut > 0) {
    legend.note(std::to_string(leftOut) +
                (leftOut == 1 ? " node lies off the screen and is"
                              : " nodes lie off the screen and are") +
                " not drawn");
  }
  if (!options.key) return legend;
  legend.swatches(screenSwatches());
  const auto shows = [&apps](ElementType type) {
    for (const auto& app : apps) {
      if (app.drawn && contains(*app.snapshot, type)) {
        return true;
      }
    }
    return false;
  };
  if (shows(ElementType::kWebView)) {
    legend.note(
        "Web pages are cut to their web views; dashed boxes lie "
        "inside a web view.");
  }
  if (!alerts.empty()) {
    legend.note(
        "The home screen's alert lies over every app, on a dimmed "
        "screen.");
  }
  if (showsHidden) {
    legend.note(
        "Faint boxes with short dashes are hidden (\"visible\": false): "
        "they and what lies in them take no touches.");
  }
  if (options.valuesHidden) {
    legend.note("Field values are shown as one \u2022 per character.");
  }
  if (!options.touches.empty()) {
    legend.note(
        "Red: a dot where a tap landed, an arrow for a drag, the node "
        "each touch reached outlined.");
  }

  return legend;
}

}  // namespace

SceneView snapshotView(platform::sim::SimDevice& device) {
  return viewOf(device, [&device](AppView& view) {
    auto snapshot = device.snapshotWithHidden(view.bundle);
    if (snapshot.ok()) {
      view.snapshot = std::move(snapshot->snapshot);
      view.hidden = std::move(snapshot->hidden);
    } else {
      view.failure = singleLine(snapshot.error().message);
    }
  });
}

SceneView lookedView(platform::sim::SimDevice& device) {
  return viewOf(device, [&device](AppView& view) {
    auto looked = device.look(view.bundle);
    if (looked) {
      view.snapshot = std::move(looked->snapshot);
      view.hidden = std::move(looked->hidden);
    } else {
      view.failure = "cannot be read";
    }
  });
}

void keepWhatIsSeen(SceneView& view) {
  for (auto& app : view.apps) {
    if (!app.snapshot) continue;
    const std::size_t before = nodesIn(*app.snapshot);
    std::vector<bool> kept;
    std::size_t at = 0;
    // The root spans the screen and stays, whatever its frame says.
    kept.push_back(!app.hidden.empty() && app.hidden[0]);
    ++at;
    std::vector<Snapshot> children;
    for (auto& child : app.snapshot->children) {
      const std::size_t mark = kept.size();
      if (keepSeen(child, view.screen, app.hidden, at, kept)) {
        children.push_back(std::move(child));
      } else {
        kept.resize(mark);
      }
    }
    app.snapshot->children = std::move(children);
    app.hidden = std::move(kept);
    view.leftOut += before - nodesIn(*app.snapshot);
  }
}

std::string scenePicture(platform::sim::SimDevice& device) {
  return scenePicture(snapshotView(device));
}

std::string scenePicture(const SceneView& view,
                         const ScenePictureOptions& options) {
  const Rect screen = view.screen;
  const std::vector<AppView>& apps = view.apps;
  const HiddenNodes hidden = hiddenNodesOf(apps);
  const std::vector<const Snapshot*> alerts = alertsOver(apps, hidden);
  const bool showsHidden = !hidden.empty();
  std::size_t leftOut = view.leftOut;
  for (const auto& app : apps) {
    if (!app.drawn || !options.onlySeen) continue;
    for (const auto& child : app.snapshot->children) {
      leftOut += unseenBoxes(child, screen);
    }
  }
  const Legend legend =
      sceneLegend(screen, apps, alerts, showsHidden, leftOut, options);

  const Layout layout = layoutFor(screen, legend);
  std::string style = kStyleSheet;
  if (showsHidden) style += kHiddenStyle;
  if (!options.touches.empty()) style += kTouchStyleSheet;
  SvgWriter svg(layout.view, style);
  svg.withText("title", {}, "simulated screen");
  const std::string clip = svg.freshId("screen");
  svg.begin("clipPath", {{"id", clip}});
  svg.rect(screen, "");
  svg.end();
  svg.rect(screen, "screen");
  svg.begin("g", {{"clip-path", "url(#" + clip + ")"}});
  ScenePainter painter(svg, hidden, options.valuesHidden, options.onlySeen);
  for (const auto& app : apps) {
    if (!app.drawn) continue;
    svg.begin("g", {{"class", "app"}});
    svg.withText("title", {}, app.name + " (" + app.bundle + ")");
    // The root spans the screen and shows nothing itself: apps under it
    // stay visible where it has no nodes.
    for (const auto& child : app.snapshot->children) {
      painter.draw(child, screen, false, app.bundle == kSpringboard);
    }
    svg.end();
  }
  if (!alerts.empty()) {
    svg.rect(screen, "dim");
    for (const Snapshot* alert : alerts) {
      painter.draw(*alert, screen, false, false);
    }
  }
  svg.end();
  drawTouchMarks(svg, options.touches);
  legend.draw(svg, layout.view.x, layout.legendY, layout.view.width);
  return svg.finish();
}

}  // namespace pelmot::picture::sim
