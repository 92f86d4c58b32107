/*
 * Turns a reply that has already been read into one SVG string. Both entry points take the same
 * path: gather the frames, derive the drawn area from them or from the window, fill the legend,
 * let layoutFor size the view from area and legend, then write everything through one SvgWriter.
 * The legend must be complete before layoutFor is called, because its height depends on its
 * entries. SVG paints in document order, so the screen goes in first, the boxes over it and the
 * legend last.
 */
#include "picture/reply_drawing.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "picture/canvas.h"
#include "picture/svg.h"
#include "picture/text_layout.h"
#include "platform/text.h"

namespace pelmot::picture {

using platform::ElementKind;
using platform::Rect;
using Json = nlohmann::json;

namespace {

// The drawn area: the window (or, without one, the frames) together with
// the screen origin, so that positions read as on the screen.
Rect areaFor(const std::optional<Rect>& window,
             const std::vector<Rect>& frames) {
  // A given window decides the area alone: frames that reach outside it do not widen it, and it
  // gets no margin. Only the area built from frames grows by 8 points in width and height.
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
  // Reached when there is neither a window nor a frame, since the 8 points added above already
  // lift an area built from frames over this limit. It keeps the picture from having an empty
  // area.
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
  // With a window, the whole area is first painted as outside, then the window is painted over it
  // twice: once as the screen's ground, once for its outline. Reversing the order would hide the
  // window. Without one, the whole area counts as screen and no outline is drawn.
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
  // The badge is drawn here as a side effect, so call this once per box. The badge sits at the
  // right edge: a left-aligned label loses only that strip, a centred one loses it on both sides
  // to stay in the middle. In a box 100 wide with a badge taking 24, a centred label gets 52 and
  // fits up to 44 of text, a left-aligned one gets 76 and fits up to 68. A width that goes
  // negative simply fails the test.
  const double taken = drawBadge(svg, box, "n=" + std::to_string(n));
  Rect beside = box;
  beside.width -= centred ? 2 * taken : taken;
  if (centred) beside.x += taken;
  if (beside.width >= textWidth(singleLine(label), fontSize) + 8) {
    return beside;
  }
  // A box 44 high leaves 30 for the label. One lower than 14 leaves a height of 0, not a negative
  // one.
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
  // The group ties box, label and tooltip together: a title that is the first child of a group
  // serves as the tooltip for all of it. The end call at the bottom must match this begin.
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
  // The text grows with the box but stays within 9 to 14: a height of 24 gives 10.8, 44 would give
  // 19.8 and is cut to 14, 16 would give 7.2 and is raised to 9. Set this before besideBadge is
  // called, which measures the label at this size.
  style.fontSize = std::clamp(record.frame.height * 0.45, 9.0, 14.0);
  style.minFontSize = 8;
  const Rect labelBox = record.n
                            ? besideBadge(svg, record.frame, *record.n,
                                          record.label, style.fontSize, centred)
                            : record.frame;
  // Low boxes get less padding so that it does not eat up the text's room: 12 high gives 2, and
  // from 24 up it stays at 4.
  style.padding = std::min(4.0, record.frame.height / 6);
  if (record.kind == ElementKind::kField) {
    style.align = Align::kStart;
    // Tests whether a value is present, not whether it has text: a field whose value is an empty
    // string still takes the caption form, and only one without a value shows its label as a
    // placeholder.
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

// The number is the index into kNames, so the range test must come before the lookup. 4 becomes "4
// (foreground)", while 5 is outside the table and stays "5". A state that is not an integer is
// shown as its JSON text.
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

// What the window picture's heading says: which command's reply it is, as
// far as the reply tells.
std::string windowHeading(const WindowReading& reading) {
  std::string heading;
  // The order decides: states mark the reply as one of read even if a not-now label is present
  // too. A reply with neither could come from both commands, and the heading says so. A null alert
  // leaves notNow unset, so without states it also lands in the last case.
  if (reading.states) {
    heading = "read: the system alert";
  } else if (reading.notNow) {
    heading = "read-sheet: the app's sheet";
  } else {
    heading = "read or read-sheet: a system alert or sheet";
  }
  if (!reading.shown) heading += " (none shown)";
  return heading;
}

Legend windowLegend(const WindowReading& reading,
                    const std::optional<Rect>& window,
                    const std::string& heading) {
  Legend legend;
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
    // A missing states member gives no line at all, while an empty one gives "states: none asked".
    // Two entries read like "states: a 4 (foreground), b 1 (not running)".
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
  // The predicate asks whether n is present, not what it is, so a button with n=0 counts as
  // numbered.
  const bool numbered =
      std::any_of(reading.buttons.begin(), reading.buttons.end(),
                  [](const WindowButton& button) { return button.n; });
  if (numbered) {
    legend.note(
        "n=K: where a label repeats, the button is the K-th (from 0, in "
        "list order) of the buttons with that label; this is the n that "
        "tap and tap-sheet take.");
  }
  return legend;
}

// The alert or sheet itself: its box, and its title and texts, which have
// no frames of their own.
void drawWindowBox(SvgWriter& svg, const WindowReading& reading) {
  svg.begin("g", {{"class", "element window-box"}});
  std::string tip = "alert or sheet " + quotedLabel(reading.title);
  if (!reading.identifier.empty()) {
    tip += "\nidentifier: " + reading.identifier;
  }
  tip += "\nframe: " + frameText(reading.frame);
  for (const auto& text : reading.texts) tip += "\ntext: " + text;
  svg.withText("title", {}, tip);
  svg.rect(reading.frame, "box window-box", {{"rx", "12"}});
  // The title and texts fill the window from its top down to its highest
  // button.
  double bottom = reading.frame.maxY();
  // Buttons that start within 8 points of the window's top are left out, since they would leave
  // the title no room. If no button lies lower, the text may run down to the window's bottom edge.
  for (const auto& button : reading.buttons) {
    if (button.frame.y > reading.frame.y + 8) {
      bottom = std::min(bottom, button.frame.y);
    }
  }
  // Keeps 6 points free above and below the text. For a window at y 300 with its highest counted
  // button at 440, the text starts at 306 and is 440 - 300 - 12 = 128 high, ending at 434.
  Rect free{reading.frame.x, reading.frame.y + 6, reading.frame.width,
            std::max(0.0, bottom - reading.frame.y - 12)};
  TextStyle titleStyle;
  titleStyle.cls = "title";
  titleStyle.top = true;
  titleStyle.padding = 8;
  titleStyle.fontSize = 13;
  titleStyle.minFontSize = 11;
  // `used` is the height already filled, counted from the top of `free`. Each text adds its own
  // height and a gap of 2, so the texts stack downwards in list order.
  double used = writeText(svg, free, reading.title, titleStyle) + 4;
  for (const auto& text : reading.texts) {
    // A text that repeats the title is not written twice, but the tooltip above still lists it.
    if (platform::canonicallyEqual(text, reading.title)) continue;
    Rect rest{free.x, free.y + used, free.width,
              std::max(0.0, free.height - used)};
    // Stops instead of skipping, because `used` only grows and no later text would find more room.
    // Texts dropped here can still be read in the tooltip.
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

// One button of the window, outlined thick when it is the not-now button.
void drawWindowButton(SvgWriter& svg, const WindowButton& button, bool notNow) {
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
  // Same limits as for an app element but a smaller share of the height: 30 gives 12, 44 is cut
  // from 17.6 to 14, 20 is raised from 8 to 9.
  style.fontSize = std::clamp(button.frame.height * 0.4, 9.0, 14.0);
  style.minFontSize = 8;
  const Rect labelBox = button.n
                            ? besideBadge(svg, button.frame, *button.n,
                                          button.label, style.fontSize, true)
                            : button.frame;
  writeText(svg, labelBox, button.label, style);
  svg.end();
}

}  // namespace

std::string appPicture(const AppReading& reading,
                       const std::optional<Rect>& window) {
  std::vector<Rect> frames;
  bool numbered = false;
  bool inWeb = false;
  // One pass collects the frames and the two flags that decide whether the legend explains n and
  // shows the web view swatch.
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
  // This count is the reply's own "web" number, not a tally of the records, whereas the swatch
  // below depends on the records' inWeb flags.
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
  // Drawn in list order, so where frames overlap, the later element covers the earlier one.
  for (const auto& record : reading.elements) drawRecord(svg, record);
  if (reading.elements.empty()) {
    drawEmptyNote(svg, area, window, "no elements listed");
  }
  legend.draw(svg, layout.view.x, layout.legendY, layout.view.width);
  return svg.finish();
}

std::string windowPicture(const WindowReading& reading,
                          const std::optional<Rect>& window) {
  // The buttons' frames count as well as the window's own, so a button reaching beyond the alert
  // still falls inside an area built from frames.
  std::vector<Rect> frames;
  if (reading.shown) frames.push_back(reading.frame);
  for (const auto& button : reading.buttons) frames.push_back(button.frame);
  const Rect area = areaFor(window, frames);
  const std::string heading = windowHeading(reading);
  const Legend legend = windowLegend(reading, window, heading);

  const Layout layout = layoutFor(area, legend);
  SvgWriter svg(layout.view, kStyleSheet);
  svg.withText("title", {}, heading);
  drawScreen(svg, area, window);
  if (!reading.shown) {
    drawEmptyNote(svg, area, window, "no alert or sheet shown");
  } else {
    drawWindowBox(svg, reading);
  }
  for (const auto& button : reading.buttons) {
    // The reply names the not-now button only by its label, so every button with an equal label
    // gets the thick outline. Without a not-now label, none does.
    const bool notNow = reading.notNow && platform::canonicallyEqual(
                                              button.label, *reading.notNow);
    drawWindowButton(svg, button, notNow);
  }
  legend.draw(svg, layout.view.x, layout.legendY, layout.view.width);
  return svg.finish();
}

}  // namespace pelmot::picture
