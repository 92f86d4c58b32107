#include "picture/reply_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "picture/canvas.h"
#include "picture/svg.h"
#include "picture/text_layout.h"
#include "platform/element_types.h"
#include "platform/text.h"

namespace pelmot::picture {

namespace {

using platform::ElementKind;
using platform::Error;
using platform::Rect;
using platform::Result;
using Json = nlohmann::json;

constexpr char kNotAReply[] = "not a read-app, read or read-sheet reply: ";

// One element record of a read-app reply.
struct Record {
  ElementKind kind = ElementKind::kText;
  std::string label;
  Rect frame;
  bool inWeb = false;
  std::optional<std::string> identifier;
  std::optional<std::string> value;
  std::optional<std::size_t> n;  // only where the label repeats
};

struct AppReading {
  std::vector<Record> elements;
  std::optional<std::int64_t> web;
  std::optional<std::string> page;
};

struct WindowButton {
  std::string label;
  std::string identifier;
  Rect frame;
  std::optional<std::size_t> n;
};

// A read or read-sheet reply.
struct WindowReading {
  bool shown = false;
  std::string title;
  std::string identifier;
  Rect frame;
  std::vector<std::string> texts;
  std::vector<WindowButton> buttons;
  std::optional<std::string> notNow;
  std::optional<std::vector<std::pair<std::string, Json>>> states;
};

std::string compact(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

std::optional<Rect> frameOf(const Json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    n[i] = value[i].get<double>();
    if (!std::isfinite(n[i])) return std::nullopt;
  }
  if (n[2] < 0 || n[3] < 0) return std::nullopt;
  return Rect{n[0], n[1], n[2], n[3]};
}

// Reads a key that must hold a value of one JSON kind; `where` names the
// object in the error.
Result<const Json*> member(const Json& object, const char* key,
                           const std::string& where, bool required,
                           Json::value_t type, const char* expected) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (!required) return static_cast<const Json*>(nullptr);
    return Error{where + " has no \"" + key + "\""};
  }
  const bool matches =
      type == Json::value_t::number_integer
          ? it->is_number_integer()
          : (type == Json::value_t::boolean ? it->is_boolean()
                                            : it->type() == type);
  if (!matches) {
    return Error{where + ": \"" + key + "\" is not " + expected + ", got " +
                 compact(*it)};
  }
  return &*it;
}

Result<std::optional<std::string>> optionalText(const Json& object,
                                                const char* key,
                                                const std::string& where) {
  auto found =
      member(object, key, where, false, Json::value_t::string, "a text");
  if (!found.ok()) return found.error();
  if (*found == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<std::string> requiredText(const Json& object, const char* key,
                                 const std::string& where) {
  auto found =
      member(object, key, where, true, Json::value_t::string, "a text");
  if (!found.ok()) return found.error();
  return (*found)->get<std::string>();
}

Result<Rect> requiredFrame(const Json& object, const std::string& where) {
  const auto it = object.find("frame");
  if (it == object.end()) return Error{where + " has no \"frame\""};
  auto frame = frameOf(*it);
  if (!frame) {
    return Error{where +
                 ": \"frame\" is not four numbers x, y, width, "
                 "height, got " +
                 compact(*it)};
  }
  return *frame;
}

// Numbers the entries whose key (`keyOf`, absent for entries that are not
// counted) occurs more than once, in list order.
template <typename T, typename KeyOf>
void numberRepeats(std::vector<T>& entries, KeyOf keyOf) {
  std::map<std::string, std::size_t> total;
  for (const auto& entry : entries) {
    if (auto key = keyOf(entry)) ++total[*key];
  }
  std::map<std::string, std::size_t> seen;
  for (auto& entry : entries) {
    auto key = keyOf(entry);
    if (key && total[*key] > 1) entry.n = seen[*key]++;
  }
}

Result<AppReading> readAppReading(const Json& reply) {
  AppReading reading;
  const Json& elements = reply["elements"];
  if (!elements.is_array()) {
    return Error{std::string("not a read-app reply: \"elements\" is not a "
                             "list, got ") +
                 compact(elements)};
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& e = elements[i];
    const std::string where = "element " + std::to_string(i);
    const auto fail = [](const Error& error) {
      return Error{"not a read-app reply: " + error.message};
    };
    if (!e.is_object()) return fail(Error{where + " is not an object"});
    Record record;
    auto type = requiredText(e, "type", where);
    if (!type.ok()) return fail(type.error());
    std::optional<ElementKind> kind = platform::kindNamed(*type);
    if (!kind) {
      return fail(Error{where +
                        ": \"type\" is not button, field, text or "
                        "link, got " +
                        compact(e["type"])});
    }
    record.kind = *kind;
    auto label = requiredText(e, "label", where);
    if (!label.ok()) return fail(label.error());
    record.label = *label;
    auto frame = requiredFrame(e, where);
    if (!frame.ok()) return fail(frame.error());
    record.frame = *frame;
    auto inWeb = member(e, "in_web", where, false, Json::value_t::boolean,
                        "true or false");
    if (!inWeb.ok()) return fail(inWeb.error());
    record.inWeb = *inWeb != nullptr && (*inWeb)->get<bool>();
    auto identifier = optionalText(e, "identifier", where);
    if (!identifier.ok()) return fail(identifier.error());
    record.identifier = *identifier;
    auto value = optionalText(e, "value", where);
    if (!value.ok()) return fail(value.error());
    record.value = *value;
    reading.elements.push_back(std::move(record));
  }
  auto web = member(reply, "web", "the reply", false,
                    Json::value_t::number_integer, "a whole number");
  if (!web.ok()) return Error{"not a read-app reply: " + web.error().message};
  if (*web != nullptr) reading.web = (*web)->get<std::int64_t>();
  auto page = optionalText(reply, "page", "the reply");
  if (!page.ok()) return Error{"not a read-app reply: " + page.error().message};
  reading.page = *page;
  // tap-app counts the records that are not texts, by label.
  numberRepeats(reading.elements,
                [](const Record& r) -> std::optional<std::string> {
                  if (r.kind == ElementKind::kText) return std::nullopt;
                  return platform::canonical(r.label);
                });
  return reading;
}

Result<WindowReading> readWindowReading(const Json& reply) {
  WindowReading reading;
  const auto fail = [](const Error& error) {
    return Error{"not a read or read-sheet reply: " + error.message};
  };
  const Json& alert = reply["alert"];
  if (const auto states = reply.find("states"); states != reply.end()) {
    if (!states->is_object()) {
      return fail(
          Error{"\"states\" is not an object, got " + compact(*states)});
    }
    reading.states.emplace();
    for (const auto& [bundle, state] : states->items()) {
      reading.states->emplace_back(bundle, state);
    }
  }
  if (alert.is_null()) return reading;
  if (!alert.is_object()) {
    return fail(Error{"\"alert\" is neither null nor an object, got " +
                      compact(alert)});
  }
  reading.shown = true;
  const std::string where = "the alert";
  auto title = requiredText(alert, "title", where);
  if (!title.ok()) return fail(title.error());
  reading.title = *title;
  auto identifier = optionalText(alert, "identifier", where);
  if (!identifier.ok()) return fail(identifier.error());
  reading.identifier = identifier->value_or("");
  auto frame = requiredFrame(alert, where);
  if (!frame.ok()) return fail(frame.error());
  reading.frame = *frame;
  auto notNow = optionalText(alert, "not_now", where);
  if (!notNow.ok()) return fail(notNow.error());
  reading.notNow = *notNow;
  auto texts =
      member(alert, "texts", where, false, Json::value_t::array, "a list");
  if (!texts.ok()) return fail(texts.error());
  if (*texts != nullptr) {
    for (const auto& text : **texts) {
      if (!text.is_string()) {
        return fail(Error{"the alert's \"texts\" holds " + compact(text) +
                          ", not a text"});
      }
      reading.texts.push_back(text.get<std::string>());
    }
  }
  auto buttons =
      member(alert, "buttons", where, true, Json::value_t::array, "a list");
  if (!buttons.ok()) return fail(buttons.error());
  for (std::size_t i = 0; i < (*buttons)->size(); ++i) {
    const Json& b = (**buttons)[i];
    const std::string at = "button " + std::to_string(i);
    if (!b.is_object()) return fail(Error{at + " is not an object"});
    WindowButton button;
    auto label = requiredText(b, "label", at);
    if (!label.ok()) return fail(label.error());
    button.label = *label;
    auto id = optionalText(b, "identifier", at);
    if (!id.ok()) return fail(id.error());
    button.identifier = id->value_or("");
    auto buttonFrame = requiredFrame(b, at);
    if (!buttonFrame.ok()) return fail(buttonFrame.error());
    button.frame = *buttonFrame;
    reading.buttons.push_back(std::move(button));
  }
  // tap and tap-sheet count the window's buttons by label.
  numberRepeats(reading.buttons,
                [](const WindowButton& b) -> std::optional<std::string> {
                  return platform::canonical(b.label);
                });
  return reading;
}

// The drawn area: the window (or, without one, the frames) together with
// the screen origin, so that positions read as on the screen.
Rect areaFor(const std::optional<Rect>& window,
             const std::vector<Rect>& frames) {
  Rect area{0, 0, 0, 0};
  if (window) {
    area = unite(area, *window);
  } else {
    for (const auto& frame : frames) area = unite(area, frame);
    if (!frames.empty()) {
      // A little room beyond the far corner, so the outermost boxes show
      // their edges.
      area.width += 8;
      area.height += 8;
    }
  }
  if (area.width < 1 || area.height < 1) {
    // Nothing tells the size: a small empty screen.
    area = unite(area, Rect{0, 0, 320, 160});
  }
  return area;
}

std::string quotedLabel(const std::string& label) {
  return "\u201c" + singleLine(label) + "\u201d";
}

void drawScreen(SvgWriter& svg, const Rect& area,
                const std::optional<Rect>& window) {
  svg.rect(area, window ? "outside" : "screen");
  if (window) {
    svg.rect(*window, "screen");
    svg.rect(*window, "window");
  }
}

void drawEmptyNote(SvgWriter& svg, const Rect& area,
                   const std::optional<Rect>& window, const std::string& text) {
  TextStyle style;
  style.cls = "note";
  style.fontSize = 14;
  writeText(svg, window.value_or(area), text, style);
}

// Draws the "n=K" badge in a box and gives the part of the box left for
// the label: beside the badge when the label fits there (both sides kept
// free for a centred label), else below it.
Rect besideBadge(SvgWriter& svg, const Rect& box, std::size_t n,
                 const std::string& label, double fontSize, bool centred) {
  const double taken = drawBadge(svg, box, "n=" + std::to_string(n));
  Rect beside = box;
  beside.width -= centred ? 2 * taken : taken;
  if (centred) beside.x += taken;
  if (beside.width >= textWidth(singleLine(label), fontSize) + 8) {
    return beside;
  }
  constexpr double kBadgeHeight = 14;
  Rect below = box;
  below.y += kBadgeHeight;
  below.height = std::max(0.0, below.height - kBadgeHeight);
  return below;
}

// One element of a read-app reply: its box, its label (and value), and its
// n where the label repeats; the tooltip says it all in words.
void drawRecord(SvgWriter& svg, const Record& record) {
  const std::string kind(platform::kindName(record.kind));
  std::string kindClass = kind + (record.inWeb ? " web" : "");
  svg.begin("g", {{"class", "element " + kindClass}});
  std::string tip = kind + " " + quotedLabel(record.label);
  if (record.n) tip += " (n=" + std::to_string(*record.n) + ")";
  if (record.identifier) tip += "\nidentifier: " + *record.identifier;
  if (record.value) tip += "\nvalue: " + *record.value;
  tip += "\nframe: " + frameText(record.frame);
  if (record.inWeb) tip += "\ninside a web view";
  svg.withText("title", {}, tip);
  svg.rect(record.frame, "box " + kindClass,
           {{"rx", record.kind == ElementKind::kButton ? "4" : "1"}});

  const bool centred =
      record.kind == ElementKind::kButton || record.kind == ElementKind::kLink;
  TextStyle style;
  style.fontSize = std::clamp(record.frame.height * 0.45, 9.0, 14.0);
  style.minFontSize = 8;
  const Rect labelBox = record.n
                            ? besideBadge(svg, record.frame, *record.n,
                                          record.label, style.fontSize, centred)
                            : record.frame;
  style.padding = std::min(4.0, record.frame.height / 6);
  if (record.kind == ElementKind::kField) {
    style.align = Align::kStart;
    if (record.value) {
      // The label sits small above the value, as a caption.
      writeCaptionedValue(svg, labelBox, record.label, *record.value, style);
    } else {
      style.cls = "placeholder";
      writeText(svg, labelBox, record.label, style);
    }
  } else if (record.kind == ElementKind::kText) {
    style.align = Align::kStart;
    writeText(svg, labelBox, record.label, style);
  } else {
    if (record.kind == ElementKind::kLink) style.cls = "link-label";
    writeText(svg, labelBox, record.label, style);
  }
  svg.end();
}

std::string windowText(const std::optional<Rect>& window) {
  if (!window) {
    return "window: not given; drawn from the screen origin to the far "
           "corner of the frames (--window X,Y,W,H sets it)";
  }
  return "window: " + svgNumber(window->x) + "," + svgNumber(window->y) + "," +
         svgNumber(window->width) + "," + svgNumber(window->height) +
         " (dashed outline)";
}

std::string appPicture(const AppReading& reading,
                       const std::optional<Rect>& window) {
  std::vector<Rect> frames;
  bool numbered = false;
  bool inWeb = false;
  for (const auto& record : reading.elements) {
    frames.push_back(record.frame);
    numbered = numbered || record.n.has_value();
    inWeb = inWeb || record.inWeb;
  }
  const Rect area = areaFor(window, frames);

  Legend legend;
  const std::size_t count = reading.elements.size();
  std::string heading = "read-app: " + std::to_string(count) +
                        (count == 1 ? " element" : " elements");
  if (reading.web) {
    heading += ", " + std::to_string(*reading.web) + " in web views";
  }
  legend.heading(heading);
  if (reading.page) legend.line("page: " + quotedLabel(*reading.page));
  legend.line(windowText(window));
  std::vector<Legend::Swatch> swatches{{"button", "button"},
                                       {"field", "field"},
                                       {"text", "text"},
                                       {"link", "link"}};
  if (inWeb) swatches.push_back({"text web", "inside a web view"});
  legend.swatches(std::move(swatches));
  if (numbered) {
    legend.note(
        "n=K: where a label repeats, the element is the K-th (from 0, in "
        "list order) of the buttons, fields and links with that label; "
        "this is the n that tap-app takes. Texts are not counted.");
  }
  legend.note(
      "Field values are shown only as the reply gives them; a "
      "secure field's is never in it.");

  const Layout layout = layoutFor(area, legend);
  SvgWriter svg(layout.view, kStyleSheet);
  svg.withText("title", {}, heading);
  drawScreen(svg, area, window);
  for (const auto& record : reading.elements) drawRecord(svg, record);
  if (reading.elements.empty()) {
    drawEmptyNote(svg, area, window, "no elements listed");
  }
  legend.draw(svg, layout.view.x, layout.legendY, layout.view.width);
  return svg.finish();
}

std::string stateName(const Json& state) {
  if (!state.is_number_integer()) return compact(state);
  static const char* const kNames[] = {"unknown", "not running",
                                       "background, suspended", "background",
                                       "foreground"};
  const auto value = state.get<std::int64_t>();
  std::string text = std::to_string(value);
  if (value >= 0 && value <= 4) text += std::string(" (") + kNames[value] + ")";
  return text;
}

std::string windowPicture(const WindowReading& reading,
                          const std::optional<Rect>& window) {
  std::vector<Rect> frames;
  if (reading.shown) frames.push_back(reading.frame);
  bool numbered = false;
  for (const auto& button : reading.buttons) {
    frames.push_back(button.frame);
    numbered = numbered || button.n.has_value();
  }
  const Rect area = areaFor(window, frames);

  Legend legend;
  std::string heading;
  if (reading.states) {
    heading = "read: the system alert";
  } else if (reading.notNow) {
    heading = "read-sheet: the app's sheet";
  } else {
    heading = "read or read-sheet: a system alert or sheet";
  }
  if (!reading.shown) heading += " (none shown)";
  legend.heading(heading);
  if (reading.shown) {
    legend.line("title: " + quotedLabel(reading.title));
    if (!reading.identifier.empty()) {
      legend.line("identifier: " + reading.identifier);
    }
    legend.line("frame: " + frameText(reading.frame));
  }
  if (reading.notNow) {
    legend.line("not_now: " + quotedLabel(*reading.notNow) +
                " (the button with the thick outline)");
  }
  if (reading.states) {
    std::string states = "states:";
    if (reading.states->empty()) states += " none asked";
    for (std::size_t i = 0; i < reading.states->size(); ++i) {
      const auto& [bundle, state] = (*reading.states)[i];
      states += (i == 0 ? " " : ", ") + bundle + " " + stateName(state);
    }
    legend.line(states);
  }
  legend.line(windowText(window));
  legend.swatches({{"window-box", "alert or sheet"}, {"button", "button"}});
  if (numbered) {
    legend.note(
        "n=K: where a label repeats, the button is the K-th (from 0, in "
        "list order) of the buttons with that label; this is the n that "
        "tap and tap-sheet take.");
  }

  const Layout layout = layoutFor(area, legend);
  SvgWriter svg(layout.view, kStyleSheet);
  svg.withText("title", {}, heading);
  drawScreen(svg, area, window);
  if (!reading.shown) {
    drawEmptyNote(svg, area, window, "no alert or sheet shown");
  } else {
    svg.begin("g", {{"class", "element window-box"}});
    std::string tip = "alert or sheet " + quotedLabel(reading.title);
    if (!reading.identifier.empty()) {
      tip += "\nidentifier: " + reading.identifier;
    }
    tip += "\nframe: " + frameText(reading.frame);
    for (const auto& text : reading.texts) tip += "\ntext: " + text;
    svg.withText("title", {}, tip);
    svg.rect(reading.frame, "box window-box", {{"rx", "12"}});
    // The title and texts have no frames of their own: they fill the
    // window from its top down to its highest button.
    double bottom = reading.frame.maxY();
    for (const auto& button : reading.buttons) {
      if (button.frame.y > reading.frame.y + 8) {
        bottom = std::min(bottom, button.frame.y);
      }
    }
    Rect free{reading.frame.x, reading.frame.y + 6, reading.frame.width,
              std::max(0.0, bottom - reading.frame.y - 12)};
    TextStyle titleStyle;
    titleStyle.cls = "title";
    titleStyle.top = true;
    titleStyle.padding = 8;
    titleStyle.fontSize = 13;
    titleStyle.minFontSize = 11;
    double used = writeText(svg, free, reading.title, titleStyle) + 4;
    for (const auto& text : reading.texts) {
      if (platform::canonicallyEqual(text, reading.title)) continue;
      Rect rest{free.x, free.y + used, free.width,
                std::max(0.0, free.height - used)};
      if (rest.height < 16) break;
      TextStyle textStyle;
      textStyle.top = true;
      textStyle.padding = 8;
      textStyle.fontSize = 11;
      textStyle.minFontSize = 11;
      used += writeText(svg, rest, text, textStyle) + 2;
    }
    svg.end();
  }
  for (const auto& button : reading.buttons) {
    const bool notNow = reading.notNow && platform::canonicallyEqual(
                                              button.label, *reading.notNow);
    const std::string cls = notNow ? "button not-now" : "button";
    svg.begin("g", {{"class", "element " + cls}});
    std::string tip = "button " + quotedLabel(button.label);
    if (button.n) tip += " (n=" + std::to_string(*button.n) + ")";
    if (notNow) tip += "\nthe not-now button";
    if (!button.identifier.empty()) {
      tip += "\nidentifier: " + button.identifier;
    }
    tip += "\nframe: " + frameText(button.frame);
    svg.withText("title", {}, tip);
    svg.rect(button.frame, "box " + cls, {{"rx", "4"}});
    TextStyle style;
    style.fontSize = std::clamp(button.frame.height * 0.4, 9.0, 14.0);
    style.minFontSize = 8;
    const Rect labelBox = button.n
                              ? besideBadge(svg, button.frame, *button.n,
                                            button.label, style.fontSize, true)
                              : button.frame;
    writeText(svg, labelBox, button.label, style);
    svg.end();
  }
  legend.draw(svg, layout.view.x, layout.legendY, layout.view.width);
  return svg.finish();
}

}  // namespace

Result<std::string> replyPicture(const Json& reply,
                                 const ReplyPictureOptions& options) {
  if (!reply.is_object()) {
    return Error{std::string(kNotAReply) + "not a JSON object"};
  }
  const auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) {
    std::string why = "the reply reports a failure";
    if (const auto error = reply.find("error");
        error != reply.end() && error->is_string()) {
      why += ": " + singleLine(error->get<std::string>());
    }
    return Error{why};
  }
  if (ok == reply.end() || !ok->is_boolean()) {
    return Error{std::string(kNotAReply) + "it has no \"ok\" true"};
  }
  if (options.window &&
      (options.window->width < 1 || options.window->height < 1)) {
    return Error{"the window " + frameText(*options.window) +
                 " is less than 1 point wide or high"};
  }
  if (reply.contains("elements")) {
    auto reading = readAppReading(reply);
    if (!reading.ok()) return reading.error();
    return appPicture(*reading, options.window);
  }
  if (reply.contains("alert")) {
    auto reading = readWindowReading(reply);
    if (!reading.ok()) return reading.error();
    return windowPicture(*reading, options.window);
  }
  return Error{std::string(kNotAReply) +
               "it has neither \"elements\" nor \"alert\""};
}

Result<std::string> replyTextPicture(std::string_view replyText,
                                     const ReplyPictureOptions& options) {
  const Json reply = Json::parse(replyText, nullptr, false);
  if (reply.is_discarded()) {
    return Error{std::string(kNotAReply) + "not JSON"};
  }
  return replyPicture(reply, options);
}

std::optional<Rect> rectangleFromWord(std::string_view word) {
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at <= word.size()) {
    const std::size_t comma = word.find(',', at);
    const std::size_t stop =
        comma == std::string_view::npos ? word.size() : comma;
    if (stop > at) {
      if (auto n = platform::parseDouble(word.substr(at, stop - at))) {
        numbers.push_back(*n);
      }
    }
    at = stop + 1;
  }
  if (numbers.size() != 4) return std::nullopt;
  for (double n : numbers) {
    if (!std::isfinite(n)) return std::nullopt;
  }
  if (numbers[2] < 0 || numbers[3] < 0) return std::nullopt;
  return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace pelmot::picture
