#include "platform/sim/capture_import.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "platform/element_types.h"
#include "platform/geometry.h"
#include "platform/json_reader.h"
#include "platform/sim/page_source.h"
#include "platform/sim/scene.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

// Keys in the order a reader of the scene expects them.
using Json = nlohmann::ordered_json;

// The framework's type names carry this prefix in captures.
constexpr std::string_view kTypePrefix = "XCUIElementType";

// Positions and sizes beyond a billion points are taken as a billion: no
// screen is that large, and the scene's sums stay finite.
constexpr double kMaxCoordinate = 1e9;

// Thrown only inside this file, for input that is not a capture, and
// caught in importCaptures.
struct NotACapture {
  std::string message;
};

using platform::Rect;

// Whether a captured frame says anything about where its node lies.
bool sized(const Rect& frame) { return frame.width > 0 || frame.height > 0; }

// Whole numbers are written without a fraction.
Json number(double d) {
  if (d == std::trunc(d) && std::fabs(d) < 9e15) {
    return static_cast<std::int64_t>(d);
  }
  return d;
}

std::string typeWord(const SourceElement& element) {
  const std::string* type = element.attribute("type");
  return type && !type->empty() ? *type : element.name;
}

// "XCUIElementTypeStaticText", "StaticText" and "staticText" all name
// staticText.
std::optional<ElementType> typeNamed(std::string_view word) {
  if (word.starts_with(kTypePrefix)) word.remove_prefix(kTypePrefix.size());
  if (auto type = elementTypeNamed(word)) return type;
  if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') {
    std::string lowered(word);
    lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    return elementTypeNamed(lowered);
  }
  return std::nullopt;
}

bool isApplication(const SourceElement& element) {
  return typeNamed(typeWord(element)) == ElementType::kApplication;
}

// Texts of a scene are UTF-8; a capture's bytes may not be.
std::string text(const std::string& bytes) { return decodeUtf8(bytes); }

// A word of the capture quoted for a message: on one line, and cut short
// when long.
std::string quotedWord(const std::string& bytes) {
  std::string word = text(bytes);
  if (word.size() > 60) word = text(word.substr(0, 57)) + "...";
  return Json(word).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A message on one line, in UTF-8.
std::string oneLine(const std::string& message) {
  return platform::oneLine(text(message));
}

// Something imported other than as captured: where it first occurs, what
// it was there, and how often it occurs in all.
struct Seen {
  std::size_t line = 0;
  std::string what;
  std::size_t count = 0;

  void note(const SourceElement& element, const std::string& word = "") {
    if (count++ == 0) {
      line = element.line;
      what = word;
    }
  }
  // " (and 2 more such nodes)", with `also` inside the brackets.
  std::string more(const std::string& kind,
                   const std::string& also = "") const {
    return count == 1 ? ""
                      : " (and " + std::to_string(count - 1) + " more " + kind +
                            also + ")";
  }
};

// What one capture holds for its app, read once: types, frames and the
// keyboard, with what did not read as captured counted for the warnings.
class AppReader {
 public:
  AppReader(const std::string& name, const SourceElement& application)
      : name_(name), application_(application) {}

  Json tree() {
    findKeyboard(application_, 0);
    Json children = Json::array();
    for (const auto& child : application_.children) {
      if (auto converted = node(child, 1, nullptr)) {
        children.push_back(std::move(*converted));
      }
    }
    return children;
  }

  // The application's own frame, which gives the screen.
  Rect screen() { return frameOf(application_, true); }

  // The captured keyboard as keyboard settings, or null without one.
  Json keyboard() const {
    if (!keyboard_) return nullptr;
    Json settings;
    settings["height"] = number(keyboardFrame_.height);
    settings["accessory"] = !accessories_.empty();
    return settings;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    if (unknownTypes_.count > 0) {
      out.push_back(name_ + ": line " + std::to_string(unknownTypes_.line) +
                    ": unknown element type " + quotedWord(unknownTypes_.what) +
                    " imported as \"other\"" +
                    unknownTypes_.more("such nodes", otherTypes()));
    }
    if (badNumbers_.count > 0) {
      out.push_back(name_ + ": line " + std::to_string(badNumbers_.line) +
                    ": a frame value that is not a number taken as 0" +
                    badNumbers_.more("such values"));
    }
    if (clampedNumbers_.count > 0) {
      out.push_back(name_ + ": line " + std::to_string(clampedNumbers_.line) +
                    ": a frame value beyond a billion points (or a negative "
                    "size) brought into range" +
                    clampedNumbers_.more("such values"));
    }
    return out;
  }

 private:
  // Where a web page's elements lie: the screen position of the page's
  // top left corner as captured.
  struct Page {
    double x = 0;
    double y = 0;
    Rect view;  // the outermost web view's frame as captured
  };

  // Whether a captured frame lies wholly outside the page's web view, as
  // an element scrolled out of view does.
  static bool outsidePage(const Rect& frame, const Page& page) {
    return frame.maxX() <= page.view.x || frame.x >= page.view.maxX() ||
           frame.maxY() <= page.view.y || frame.y >= page.view.maxY();
  }

  ElementType typeOf(const SourceElement& element) {
    const std::string word = typeWord(element);
    if (auto type = typeNamed(word)) return *type;
    unknownTypes_.note(element, word);
    if (word != unknownTypes_.what && typeWords_.size() < kNamedTypes + 1) {
      typeWords_.insert(word);
    }
    return ElementType::kOther;
  }

  // The unknown types beside the first, named up to a few: ', also of
  // "Hologram" and "Drone"'.
  std::string otherTypes() const {
    std::string words;
    std::size_t named = 0;
    for (const std::string& word : typeWords_) {
      if (named == kNamedTypes) {
        words += " and more";
        break;
      }
      if (named > 0) words += named + 1 == typeWords_.size() ? " and " : ", ";
      words += quotedWord(word);
      ++named;
    }
    return words.empty() ? "" : ", also of " + words;
  }

  // `counted`: the value is counted for the warnings (each element's
  // frame is counted once, where it becomes a node's).
  double coordinate(const SourceElement& element, std::string_view key,
                    bool isSize, bool counted) {
    const std::string* raw = element.attribute(key);
    if (!raw) return 0;
    std::string_view word = *raw;
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) {
      word.remove_prefix(1);
    }
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) {
      word.remove_suffix(1);
    }
    const std::optional<double> parsed = parseDouble(word);
    if (!parsed || std::isnan(*parsed)) {
      if (counted) badNumbers_.note(element);
      return 0;
    }
    const double low = isSize ? 0 : -kMaxCoordinate;
    const double d = std::clamp(*parsed, low, kMaxCoordinate);
    if (d != *parsed && counted) clampedNumbers_.note(element);
    return d == 0 ? 0 : d;  // no negative zero
  }

  Rect frameOf(const SourceElement& element, bool counted = false) {
    return Rect{coordinate(element, "x", false, counted),
                coordinate(element, "y", false, counted),
                coordinate(element, "width", true, counted),
                coordinate(element, "height", true, counted)};
  }

  // The first keyboard, and the toolbars that sit on it: its accessory
  // bar. The device draws its own, so neither becomes a node, nor does any
  // later keyboard: the device's keyboard is the only one.
  void findKeyboard(const SourceElement& element, std::size_t depth) {
    if (depth > kMaxPageSourceDepth) return;
    for (const auto& child : element.children) {
      if (typeNamed(typeWord(child)) == ElementType::kKeyboard) {
        if (!keyboard_) {
          keyboard_ = &child;
          keyboardFrame_ = frameOf(child);
        }
        keyboards_.insert(&child);
      }
      findKeyboard(child, depth + 1);
    }
    if (depth == 0 && keyboard_) findAccessories(application_, 0);
  }

  void findAccessories(const SourceElement& element, std::size_t depth) {
    if (depth > kMaxPageSourceDepth || keyboards_.count(&element) > 0) return;
    for (const auto& child : element.children) {
      if (typeNamed(typeWord(child)) == ElementType::kToolbar) {
        const Rect bar = frameOf(child);
        const bool onTop = std::fabs(bar.maxY() - keyboardFrame_.y) <= 1;
        const bool overlaps =
            bar.x < keyboardFrame_.maxX() && keyboardFrame_.x < bar.maxX();
        if (onTop && overlaps && bar.height > 0) {
          accessories_.insert(&child);
          continue;
        }
      }
      findAccessories(child, depth + 1);
    }
  }

  // The extent of a web view's page: the frames of its elements, sized
  // ones only (a node without a frame says nothing about the page).
  void extent(const SourceElement& element, std::optional<Rect>& box,
              std::size_t depth) {
    if (depth > kMaxPageSourceDepth) return;
    for (const auto& child : element.children) {
      if (dropped(child)) continue;
      const Rect f = frameOf(child);
      if (sized(f)) {
        if (!box) {
          box = f;
        } else {
          const double minX = std::min(box->x, f.x);
          const double minY = std::min(box->y, f.y);
          box = Rect{minX, minY, std::max(box->maxX(), f.maxX()) - minX,
                     std::max(box->maxY(), f.maxY()) - minY};
        }
      }
      extent(child, box, depth + 1);
    }
  }

  bool dropped(const SourceElement& element) const {
    return keyboards_.count(&element) > 0 || accessories_.count(&element) > 0;
  }

  // The label, identifier, value and placeholder, where captured.
  static void addTexts(const SourceElement& element, ElementType type,
                       Json& out) {
    if (const std::string* label = element.attribute("label");
        label && !label->empty()) {
      out["label"] = text(*label);
    }
    if (const std::string* identifier = element.attribute("name");
        identifier && !identifier->empty()) {
      out["identifier"] = text(*identifier);
    }
    const std::string* value = element.attribute("value");
    const std::string* placeholder = element.attribute("placeholderValue");
    // The framework reports an empty field's value as its placeholder: such
    // a field holds nothing.
    const bool showsPlaceholder =
        value && placeholder && isFieldType(type) &&
        canonicallyEqual(text(*value), text(*placeholder));
    if (value && !showsPlaceholder) out["value"] = text(*value);
    if (placeholder) out["placeholder"] = text(*placeholder);
  }

  // The page of the outermost web view, whose frame was captured as
  // `captured`, with its size and scroll position added to `out`: it starts
  // where its elements do, so that it scrolls over all of them and lies
  // where it was captured.
  Page pageOf(const SourceElement& element, const Rect& captured, Json& out) {
    std::optional<Rect> box;
    extent(element, box, 0);
    const double offsetX = box ? std::max(0.0, captured.x - box->x) : 0;
    const double offsetY = box ? std::max(0.0, captured.y - box->y) : 0;
    const Page page{captured.x - offsetX, captured.y - offsetY, captured};
    double width = captured.width + offsetX;
    double height = captured.height + offsetY;
    if (box) {
      width = std::max(width, box->maxX() - page.x);
      height = std::max(height, box->maxY() - page.y);
    }
    out["content"] = Json::array({number(width), number(height)});
    if (offsetX != 0 || offsetY != 0) {
      out["offset"] = Json::array({number(offsetX), number(offsetY)});
    }
    return page;
  }

  std::optional<Json> node(const SourceElement& element, int depth,
                           const Page* page) {
    if (dropped(element)) return std::nullopt;
    if (depth > kMaxSceneDepth) {
      throw NotACapture{name_ + ": elements nest deeper than " +
                        std::to_string(kMaxSceneDepth) +
                        " levels under the application"};
    }
    const ElementType type = typeOf(element);
    Rect frame = frameOf(element, true);
    Json out;
    out["type"] = std::string(elementTypeName(type));
    addTexts(element, type, out);
    const Rect captured = frame;
    if (page) {
      frame.x -= page->x;
      frame.y -= page->y;
    }
    out["frame"] = Json::array({number(frame.x), number(frame.y),
                                number(frame.width), number(frame.height)});
    // A disabled control blocks touches.
    if (const std::string* enabled = element.attribute("enabled");
        enabled && *enabled == "false" &&
        touchesByType(type) == Touches::kTake) {
      out["touches"] = "block";
    }
    // A hidden or fully transparent node takes no touches. A page's
    // elements scrolled out of its web view are invisible in a capture
    // too, but only for where the page was: scrolled back, they take
    // touches, so those keep the touches of their type.
    if (const std::string* visible = element.attribute("visible");
        visible && *visible == "false" &&
        !(page && outsidePage(captured, *page))) {
      out["visible"] = false;
    }
    Page inner;
    const Page* childPage = page;
    if (type == ElementType::kWebView && !page) {
      inner = pageOf(element, captured, out);
      childPage = &inner;
    }
    Json children = Json::array();
    for (const auto& child : element.children) {
      if (auto converted = node(child, depth + 1, childPage)) {
        children.push_back(std::move(*converted));
      }
    }
    if (!children.empty()) out["children"] = std::move(children);
    return out;
  }

  const std::string& name_;
  const SourceElement& application_;
  const SourceElement* keyboard_ = nullptr;  // the first
  Rect keyboardFrame_;
  std::set<const SourceElement*> keyboards_;  // every one, the first too
  std::set<const SourceElement*> accessories_;
  // Of the unknown types, the first names the warning and a few more are
  // named after it.
  static constexpr std::size_t kNamedTypes = 3;
  Seen unknownTypes_;
  std::set<std::string> typeWords_;
  Seen badNumbers_;
  Seen clampedNumbers_;
};

// The first application element in pre-order below `element`, with how
// many levels below it lies, or null.
const SourceElement* deeperApplication(const SourceElement& element,
                                       std::size_t depth, std::size_t& found) {
  if (depth > kMaxPageSourceDepth) return nullptr;
  for (const auto& child : element.children) {
    if (isApplication(child)) {
      found = depth + 1;
      return &child;
    }
    if (auto* below = deeperApplication(child, depth + 1, found)) return below;
  }
  return nullptr;
}

// The application element: the top element, or the first application
// among the children of a wrapper around it. One wrapper is what the tools
// that write captures put around it; an application deeper down is
// refused with a message that says where it is.
const SourceElement& applicationOf(const SourceElement& top,
                                   const std::string& name) {
  if (isApplication(top)) return top;
  for (const auto& child : top.children) {
    if (isApplication(child)) return child;
  }
  std::size_t depth = 0;
  if (const SourceElement* deeper = deeperApplication(top, 0, depth)) {
    throw NotACapture{
        name + ": the application element <" + text(deeper->name) +
        "> of line " + std::to_string(deeper->line) + " lies " +
        std::to_string(depth) + " levels inside <" + text(top.name) +
        ">; the import skips one wrapper element around the "
        "application, no more"};
  }
  throw NotACapture{name + ": not a captured hierarchy: <" + text(top.name) +
                    "> is no application element and holds none"};
}

// The application elements beside `application` in the wrapper around it,
// which the import leaves out (one app per capture): one warning naming
// the first, or none.
std::optional<std::string> otherApplications(const SourceElement& top,
                                             const SourceElement& application,
                                             const std::string& name) {
  Seen others;
  for (const auto& child : top.children) {
    if (&child != &application && isApplication(child)) {
      others.note(child, text(child.name));
    }
  }
  if (others.count == 0) return std::nullopt;
  return name + ": line " + std::to_string(others.line) +
         ": a second application element <" + others.what +
         "> left out; one app is imported per capture" +
         others.more("such elements");
}

// A bundle identifier made from an application's name: "My Shop" gives
// "imported.my-shop".
std::string bundleFromName(const std::string& name) {
  std::string slug;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return "imported." + (slug.empty() ? std::string("app") : slug);
}

// ---------------------------------------------------------------- writing

std::string inlineText(const Json& value) {
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      out += inlineText(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump() + ": " + inlineText(member);
    }
    return out + "}";
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeObject(std::string& out, const Json& object, std::size_t indent);

// A list of objects, each on its own line, indented; an app's screens, each
// on a line of its own before its list; anything else on one line.
void writeMember(std::string& out, const Json& member, std::size_t indent) {
  if (member.is_array() && !member.empty() && member[0].is_object()) {
    out += "[\n";
    for (std::size_t i = 0; i < member.size(); ++i) {
      out += std::string(indent + 2, ' ');
      writeObject(out, member[i], indent + 2);
      out += i + 1 < member.size() ? ",\n" : "]";
    }
  } else if (member.is_object() && !member.empty() &&
             std::all_of(member.begin(), member.end(),
                         [](const Json& item) { return item.is_array(); })) {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [key, item] : member.items()) {
      out += std::string(indent + 2, ' ') + Json(key).dump() + ": ";
      writeMember(out, item, indent + 2);
      out += ++i < member.size() ? ",\n" : "}";
    }
  } else {
    out += inlineText(member);
  }
}

// An object on one line, except that a list of objects in it (an app's
// tree, a node's children) gives each its own line, indented.
void writeObject(std::string& out, const Json& object, std::size_t indent) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : object.items()) {
    if (!first) out += ", ";
    first = false;
    out += Json(key).dump() + ": ";
    // A node's actions stay on its line.
    if (key == "on_tap") {
      out += inlineText(member);
    } else {
      writeMember(out, member, indent);
    }
  }
  out += '}';
}

std::string sceneText(const Json& scene) {
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, member] : scene.items()) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + Json(key).dump() + ": ";
    if (key == "apps") {
      out += "[\n";
      for (std::size_t i = 0; i < member.size(); ++i) {
        out += "    ";
        writeObject(out, member[i], 4);
        out += i + 1 < member.size() ? ",\n" : "\n";
      }
      out += "  ]";
    } else {
      out += inlineText(member);
    }
  }
  return out + "\n}\n";
}

// The application's name: its label, else its name attribute.
std::string appName(const SourceElement& application) {
  for (const char* key : {"label", "name"}) {
    const std::string* given = application.attribute(key);
    if (!given) continue;
    std::string name = text(*given);
    if (!name.empty()) return name;
  }
  return "";
}

// `bundle`, or when another app of the scene has it already the first of
// `bundle`.2, `bundle`.3, ... that none has, with a warning; taken for
// this app either way.
std::string uniqueBundle(const std::string& bundle,
                         std::set<std::string>& taken, const std::string& where,
                         std::vector<std::string>& warnings) {
  if (taken.insert(bundle).second) return bundle;
  std::string unique;
  for (int n = 2;
       !taken.insert(unique = bundle + "." + std::to_string(n)).second; ++n) {
  }
  warnings.push_back(where + ": the bundle " + quotedWord(bundle) +
                     " is taken; imported as " + quotedWord(unique));
  return unique;
}

// "390 by 844": a screen's size in a warning.
std::string sizeWords(const Rect& screen) {
  return inlineText(number(screen.width)) + " by " +
         inlineText(number(screen.height));
}

// The first capture that gives a screen size sets the scene's; a later one
// that differs gets a warning.
void noteScreen(std::optional<Rect>& screen, const Rect& size,
                const std::string& where, std::vector<std::string>& warnings) {
  if (!(size.width > 0 && size.height > 0)) return;
  if (!screen) {
    screen = size;
  } else if (size.width != screen->width || size.height != screen->height) {
    warnings.push_back(where + ": captured on a screen of " + sizeWords(size) +
                       " points; the scene's is " + sizeWords(*screen));
  }
}

// The scene's screen: the one the captures gave, else the default one,
// with a warning.
Rect sceneScreen(const std::optional<Rect>& screen,
                 std::vector<std::string>& warnings) {
  if (screen) return *screen;
  const Rect fallback{0, 0, kDefaultScreenWidth, kDefaultScreenHeight};
  warnings.push_back("no application gives the screen's size; the scene's is " +
                     sizeWords(fallback) + " points");
  return fallback;
}

}  // namespace

Result<ImportedScene> importCaptures(const std::vector<Capture>& captures,
                                     const std::vector<std::string>& bundles) {
  ImportedScene imported;
  try {
    if (captures.empty()) throw NotACapture{"no capture to import"};
    std::optional<Rect> screen;
    std::size_t nextBundle = 0;
    std::set<std::string> taken;
    Json apps = Json::array();
    for (const Capture& capture : captures) {
      Result<PageSource> source = readPageSource(capture.bytes);
      if (!source.ok()) {
        throw NotACapture{capture.name + ": not a captured hierarchy: " +
                          text(source.error().message)};
      }
      const SourceElement& application =
          applicationOf(source->top, capture.name);
      for (const std::string& warning : source->warnings) {
        imported.warnings.push_back(capture.name + ": " + text(warning));
      }
      if (auto others =
              otherApplications(source->top, application, capture.name)) {
        imported.warnings.push_back(std::move(*others));
      }
      AppReader reader(capture.name, application);
      // Where what concerns the whole app is said: the application's line.
      const std::string where =
          capture.name + ": line " + std::to_string(application.line);

      std::string bundle;
      if (const std::string* id = application.attribute("bundleId");
          id && !id->empty()) {
        bundle = text(*id);
      } else if (nextBundle < bundles.size()) {
        bundle = text(bundles[nextBundle++]);
      }
      const std::string name = appName(application);
      if (bundle.empty()) bundle = bundleFromName(name);
      bundle = uniqueBundle(bundle, taken, where, imported.warnings);

      Json app;
      app["bundle"] = bundle;
      if (!name.empty()) app["name"] = name;
      Json tree = reader.tree();
      if (Json keyboard = reader.keyboard(); !keyboard.is_null()) {
        app["keyboard"] = std::move(keyboard);
      }
      app["tree"] = std::move(tree);
      apps.push_back(std::move(app));

      noteScreen(screen, reader.screen(), where, imported.warnings);
      for (auto& warning : reader.warnings()) {
        imported.warnings.push_back(std::move(warning));
      }
    }
    const Rect size = sceneScreen(screen, imported.warnings);
    Json scene;
    scene["$schema"] = "scene.schema.json";
    scene["screen"] = Json::array({number(size.width), number(size.height)});
    scene["apps"] = std::move(apps);
    imported.text = sceneText(scene);
    // Capture names come from the command line and may hold anything.
    for (std::string& warning : imported.warnings) warning = oneLine(warning);
  } catch (const NotACapture& e) {
    return Error{oneLine(e.message)};
  }
  return imported;
}

// ---------------------------------------------------------------- flows

namespace {

// One screen of a flow: the scene its capture makes alone, and its app.
struct FlowScreen {
  std::string path;  // of its capture in the flow, "/screens/NAME"
  Json scene;
  std::vector<std::string> warnings;
  Json& app() { return scene["apps"][0]; }
};

using FlowScreens = std::map<std::string, FlowScreen>;

// The first node in walk order of `nodes` that `match` accepts, or null.
Json* firstNode(Json& nodes, const std::function<bool(const Json&)>& match,
                std::size_t depth) {
  if (!nodes.is_array() || depth > kMaxPageSourceDepth) return nullptr;
  for (Json& node : nodes) {
    if (match(node)) return &node;
    if (node.contains("children")) {
      if (Json* below = firstNode(node["children"], match, depth + 1)) {
        return below;
      }
    }
  }
  return nullptr;
}

// The node a tap names: by identifier, else by label.
Json* namedNode(Json& tree, const std::string& word) {
  auto text = [](const Json& node, const char* key) {
    return node.contains(key) ? node[key].get<std::string>() : std::string();
  };
  if (Json* node = firstNode(
          tree, [&](const Json& n) { return text(n, "identifier") == word; },
          0)) {
    return node;
  }
  return firstNode(
      tree,
      [&](const Json& n) { return canonicallyEqual(text(n, "label"), word); },
      0);
}

// Each screen of the flow imported alone; throws JsonError at the screen
// whose capture cannot be read or imported.
FlowScreens readScreens(const JsonAt& screens,
                        const std::optional<std::string>& bundle,
                        const CaptureReader& read) {
  FlowScreens out;
  for (const auto& [name, path] : screens.object().members()) {
    if (name.empty()) path.error("a screen needs a name");
    Result<Capture> capture = read(path.text("the path of a capture file"));
    if (!capture.ok()) throw JsonError{path.path(), capture.error().message};
    std::vector<std::string> given;
    if (bundle) given.push_back(*bundle);
    auto imported = importCaptures({*capture}, given);
    if (!imported.ok()) throw JsonError{path.path(), imported.error().message};
    out[name] = {path.path(), Json::parse(imported->text),
                 std::move(imported->warnings)};
  }
  return out;
}

std::string screenOf(const JsonAt& value, const FlowScreens& screens) {
  const std::string name = value.text("the name of a screen of the flow");
  if (screens.count(name) == 0) {
    value.fail("the name of a screen of the flow");
  }
  return name;
}

// Each tap as a "go" action on the node it names; the screens each tap
// leads to from each screen.
std::multimap<std::string, std::string> addTaps(const JsonAt& flow,
                                                FlowScreens& screens,
                                                const std::string& first) {
  std::multimap<std::string, std::string> leads;
  const std::optional<JsonAt> taps = flow.find("taps");
  if (!taps) return leads;
  for (const JsonAt& tap : taps->items("a list of taps")) {
    tap.object().onlyKeys({"on", "node", "go", "delay", "fresh"});
    const std::string on =
        screenOf(tap.required("on", "a tap needs \"on\", its screen"), screens);
    const std::string to = screenOf(
        tap.required("go", "a tap needs \"go\", the screen it leads to"),
        screens);
    const JsonAt nodeAt =
        tap.required("node", "a tap needs \"node\", what it taps");
    const std::string word = nodeAt.text("an identifier or label");
    Json* node = namedNode(screens[on].app()["tree"], word);
    if (!node) {
      nodeAt.error("no node with the identifier or label " + quotedWord(word) +
                   " on the screen " + quotedWord(on));
    }
    Json go;
    go["go"] = to == first ? std::string(kMainScreen) : to;
    if (auto delay = tap.find("delay")) {
      const double seconds = delay->number();
      if (!(seconds >= 0 && seconds <= 1e7)) {
        delay->fail("a number of seconds from 0 to 10000000");
      }
      go["delay"] = number(seconds);
    }
    if (auto fresh = tap.find("fresh")) go["fresh"] = fresh->flag();
    (*node)["on_tap"].push_back(std::move(go));
    leads.emplace(on, to);
  }
  return leads;
}

// Throws at the first screen no tap reaches from the first, or at one
// whose capture is of another app than the first's.
void checkScreens(FlowScreens& screens, const std::string& first,
                  const std::multimap<std::string, std::string>& leads) {
  const Json bundle = screens[first].app()["bundle"];
  std::set<std::string> reached{first};
  std::vector<std::string> next{first};
  while (!next.empty()) {
    const std::string from = next.back();
    next.pop_back();
    auto [begin, end] = leads.equal_range(from);
    for (auto it = begin; it != end; ++it) {
      if (reached.insert(it->second).second) next.push_back(it->second);
    }
  }
  for (auto& [name, screen] : screens) {
    if (screen.app()["bundle"] != bundle) {
      throw JsonError{screen.path, "a capture of the app " +
                                       inlineText(screen.app()["bundle"]) +
                                       ", not of " + inlineText(bundle) +
                                       " as the first screen is"};
    }
    if (reached.count(name) == 0) {
      throw JsonError{screen.path, "no tap leads to the screen " +
                                       quotedWord(name) + " from the first, " +
                                       quotedWord(first)};
    }
  }
}

ImportedScene flowScene(const JsonAt& flow, const CaptureReader& read) {
  std::optional<std::string> bundle;
  if (auto given = flow.find("bundle")) {
    bundle = given->text("a bundle identifier");
    if (bundle->empty()) given->fail("a bundle identifier");
  }
  FlowScreens screens = readScreens(
      flow.required("screens", "a flow needs \"screens\", its captures"),
      bundle, read);
  const std::string first = screenOf(
      flow.required("first", "a flow needs \"first\", the screen it starts on"),
      screens);
  checkScreens(screens, first, addTaps(flow, screens, first));
  ImportedScene imported;
  Json scene = screens[first].scene;
  Json& app = scene["apps"][0];
  Json others = Json::object();
  for (auto& [name, screen] : screens) {
    for (auto& warning : screen.warnings) {
      imported.warnings.push_back(std::move(warning));
    }
    if (name == first) continue;
    others[name] = std::move(screen.app()["tree"]);
    if (!app.contains("keyboard") && screen.app().contains("keyboard")) {
      app["keyboard"] = screen.app()["keyboard"];
    }
    if (screen.scene["screen"] != scene["screen"]) {
      imported.warnings.push_back(
          screen.path + ": captured on a screen of " +
          sizeWords({0, 0, screen.scene["screen"][0].get<double>(),
                     screen.scene["screen"][1].get<double>()}) +
          " points; the scene's is " +
          sizeWords({0, 0, scene["screen"][0].get<double>(),
                     scene["screen"][1].get<double>()}));
    }
  }
  if (!others.empty()) app["screens"] = std::move(others);
  imported.text = sceneText(scene);
  return imported;
}

}  // namespace

Result<ImportedScene> importFlow(const std::string& text,
                                 const std::string& name,
                                 const CaptureReader& read) {
  auto imported = readJson(name + ": ", [&] {
    const nlohmann::json value = parseJson(text);
    const JsonAt flow(value);
    flow.object().onlyKeys({"$schema", "bundle", "first", "screens", "taps"});
    return flowScene(flow, read);
  });
  if (!imported.ok()) return Error{oneLine(imported.error().message)};
  for (std::string& warning : imported->warnings) warning = oneLine(warning);
  return imported;
}

}  // namespace pelmot::platform::sim
