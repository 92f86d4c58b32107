/*
 * Collects legend entries, measures them and writes them as SVG, next to the shared CSS and a few
 * rectangle and badge helpers. A caller fills a Legend first, gives it to layoutFor to get the
 * canvas and the legend's top, then draws it there. Measuring and drawing each wrap the entries
 * afresh, with nothing cached, so height and draw must keep the same width, font size and row
 * rules; if they drift apart, the legend overruns the viewBox or leaves a gap.
 */
#include "picture/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "picture/text_layout.h"

namespace pelmot::picture {

// The window rule selects only the window's rectangle: the group of a
// scene's window node has the class "window" too, and the boxes inside it
// would take its dashes.
const char kStyleSheet[] =
    "text{font-family:sans-serif;fill:#1f2328;stroke:none}"
    ".outside{fill:#e4e7eb}"
    ".screen{fill:#ffffff}"
    "rect.window{fill:none;stroke:#cf222e;stroke-width:1.5;"
    "stroke-dasharray:6 3}"
    ".box{stroke-width:1.2}"
    ".button{fill:#ddf4ff;stroke:#0969da}"
    ".field{fill:#dafbe1;stroke:#1a7f37}"
    ".text{fill:#f6f8fa;stroke:#8c959f}"
    ".link{fill:#fbefff;stroke:#8250df}"
    ".web{stroke-dasharray:4 2}"
    ".not-now{stroke-width:3}"
    ".window-box{fill:#ffffff;stroke:#bf8700;stroke-width:1.5}"
    ".surface{fill:#ffffff;stroke:#6e7781}"
    ".bar{fill:#f6f8fa;stroke:#8c959f}"
    ".keyboard{fill:#d0d4da;stroke:#6e7781}"
    ".key{fill:#ffffff;stroke:#8c959f}"
    ".webview{fill:#ffffff;stroke:#0550ae}"
    ".image{fill:#eaeef2;stroke:#8c959f}"
    ".container{fill:none;stroke:#afb8c1;stroke-dasharray:2 2}"
    ".dim{fill:#000000;fill-opacity:0.3}"
    ".caption{fill:#57606a}"
    ".placeholder{fill:#6e7781;font-style:italic}"
    ".link-label{fill:#6639ba;text-decoration:underline}"
    ".title{font-weight:bold}"
    ".tag{fill:#57606a;font-style:italic}"
    ".badge{fill:#24292f}"
    ".badge-text{fill:#ffffff;font-weight:bold}"
    ".heading{font-weight:bold}"
    ".note{fill:#57606a}"
    ".rule{fill:#d0d7de}";

namespace {

// The height of one row, for text lines and swatch rows alike: 11 * 1.35 = 14.85.
constexpr double kLineStep = kLegendFontSize * 1.35;
constexpr double kSwatchWidth = 16;
constexpr double kSwatchHeight = 10;
constexpr double kSwatchGap = 12;
// Used as the inset at both sides of the legend and as the space above and below it.
constexpr double kMargin = 8;
constexpr double kMinWidth = 320;

// `x` counts from the legend's inner left edge, not from the picture's; rows count from 0.
struct SwatchPlace {
  double x;
  int row;
};

// Where each swatch of a row goes when the row is `width` wide.
std::vector<SwatchPlace> placeSwatches(
    const std::vector<Legend::Swatch>& swatches, double width) {
  std::vector<SwatchPlace> places;
  double x = 0;
  int row = 0;
  for (const auto& swatch : swatches) {
    // The trailing gap is part of the width, so a last swatch can wrap even when only its gap
    // would stick out.
    const double w = kSwatchWidth + 4 +
                     textWidth(swatch.label, kLegendFontSize) + kSwatchGap;
    // With a width of 100 and two swatches of 60, the second would end at 120 and moves to row 1.
    // The `x > 0` test keeps a swatch wider than the whole row where it is instead of leaving an
    // empty row before it.
    if (x > 0 && x + w > width) {
      x = 0;
      ++row;
    }
    places.push_back({x, row});
    x += w;
  }
  return places;
}

// Must break the text with the same arguments as draw does, or the measured height is not the
// drawn one. The result is at least 1.
std::size_t lineCount(const std::string& text, double width) {
  return std::max<std::size_t>(
      1,
      breakLines(singleLine(text), width, kLegendFontSize, 1000).lines.size());
}

}  // namespace

void Legend::heading(std::string text) {
  entries_.push_back({Entry::Kind::kHeading, std::move(text), {}});
}
void Legend::line(std::string text) {
  entries_.push_back({Entry::Kind::kLine, std::move(text), {}});
}
void Legend::note(std::string text) {
  entries_.push_back({Entry::Kind::kNote, std::move(text), {}});
}
// Entries share one list, so they are laid out in the order of the calls; the text of a swatch
// entry stays empty and is not read.
void Legend::swatches(std::vector<Swatch> swatches) {
  entries_.push_back({Entry::Kind::kSwatches, "", std::move(swatches)});
}

double Legend::height(double width) const {
  const double inner = width - 2 * kMargin;
  double h = 0;
  for (const auto& entry : entries_) {
    if (entry.kind == Entry::Kind::kSwatches) {
      const auto places = placeSwatches(entry.swatches, inner);
      // Rows never decrease along the list, so the last place tells how many there are; an empty
      // list takes no height.
      const int rows = places.empty() ? 0 : places.back().row + 1;
      h += kLineStep * rows;
    } else {
      h += kLineStep * static_cast<double>(lineCount(entry.text, inner));
    }
  }
  return h;
}

void Legend::draw(SvgWriter& svg, double x, double y, double width) const {
  const double inner = width - 2 * kMargin;
  const double left = x + kMargin;
  svg.begin("g", {{"class", "legend"}});
  // A hairline centred in the margin above `y`, which therefore needs free space over it. It spans
  // the full width, while the entries are inset.
  svg.rect(rounded({x, y - kMargin / 2 - 0.5, width, 1}), "rule");
  for (const auto& entry : entries_) {
    if (entry.kind == Entry::Kind::kSwatches) {
      const auto places = placeSwatches(entry.swatches, inner);
      int rows = 0;
      for (std::size_t i = 0; i < places.size(); ++i) {
        const double rowY = y + kLineStep * places[i].row;
        const double sx = left + places[i].x;
        // Centres the 10-point box in its row: (14.85 - 10) / 2 = 2.425 below the row's top.
        svg.rect(rounded({sx, rowY + (kLineStep - kSwatchHeight) / 2,
                          kSwatchWidth, kSwatchHeight}),
                 "box " + entry.swatches[i].cls);
        svg.withText(
            "text",
            {{"x", svgPosition(sx + kSwatchWidth + 4)},
             {"y", svgPosition(rowY + kLineStep / 2 + kLegendFontSize * 0.36)},
             {"font-size", svgNumber(kLegendFontSize)}},
            entry.swatches[i].label);
        rows = places[i].row + 1;
      }
      // `y` is the running top of the next entry; it moves on only after the whole block, since
      // each swatch's row is counted from the block's top.
      y += kLineStep * rows;
      continue;
    }
    // A plain line gets no class and takes its look from the style sheet's `text` rule alone.
    const std::string cls = entry.kind == Entry::Kind::kHeading ? "heading"
                            : entry.kind == Entry::Kind::kNote  ? "note"
                                                                : "";
    const auto lines =
        breakLines(singleLine(entry.text), inner, kLegendFontSize, 1000);
    for (const auto& text : lines.lines) {
      Attributes attributes{
          {"x", svgNumber(left)},
          {"y", svgPosition(y + kLineStep / 2 + kLegendFontSize * 0.36)},
          {"font-size", svgNumber(kLegendFontSize)}};
      if (!cls.empty()) attributes.emplace_back("class", cls);
      if (isRightToLeft(text)) {
        // Keeps a right-to-left name in a legend line in reading order
        // without moving the line off the left edge.
        attributes.emplace_back("unicode-bidi", "embed");
      }
      svg.withText("text", attributes, text);
      y += kLineStep;
    }
  }
  svg.end();
}

platform::Rect rounded(const platform::Rect& r) {
  const auto round = [](double v) { return std::round(v * 100) / 100; };
  return {round(r.x), round(r.y), round(r.width), round(r.height)};
}

// Built on the first call and kept until the program ends, so the reference may be held. Each
// first string must match a class in kStyleSheet, or the swatch loses its colours.
const std::vector<Legend::Swatch>& screenSwatches() {
  static const std::vector<Legend::Swatch> swatches = {
      {"button", "button"},    {"field", "field"},
      {"text", "text"},        {"link", "link"},
      {"bar", "bar"},          {"keyboard", "keyboard"},
      {"key", "key"},          {"surface", "alert or sheet"},
      {"webview", "web view"}, {"image", "image"},
      {"container", "other"}};
  return swatches;
}

// The legend must be complete by now, as its height is fixed into the view. An area of 300 by 600
// at the origin with a one-line legend gives width 320, legendY 608 and a view height of 600 + 8 +
// 14.85 + 8 = 630.85.
Layout layoutFor(const platform::Rect& area, const Legend& legend) {
  const double width = std::max(area.width, kMinWidth);
  const double legendHeight = legend.height(width);
  Layout layout;
  layout.legendY = area.maxY() + kMargin;
  layout.view = rounded(
      {area.x, area.y, width, area.height + kMargin + legendHeight + kMargin});
  return layout;
}

// Null rectangles are dropped before their edges are read, so they cannot stretch the result; two
// null ones give `b`. {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
platform::Rect unite(const platform::Rect& a, const platform::Rect& b) {
  if (a.isNull()) return b;
  if (b.isNull()) return a;
  const double x0 = std::min(a.minX(), b.minX());
  const double y0 = std::min(a.minY(), b.minY());
  const double x1 = std::max(a.maxX(), b.maxX());
  const double y1 = std::max(a.maxY(), b.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string frameText(const platform::Rect& frame) {
  // Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) about a
  // string literal + std::string chain.
  std::string text = "[";
  text += svgNumber(frame.x);
  text += ", ";
  text += svgNumber(frame.y);
  text += ", ";
  text += svgNumber(frame.width);
  text += ", ";
  text += svgNumber(frame.height);
  text += "]";
  return text;
}

}  // namespace pelmot::picture

namespace pelmot::picture {

// The badge grows leftwards from one point inside the box's right edge and is not cut to the box,
// so a long text can reach past its left side.
double drawBadge(SvgWriter& svg, const platform::Rect& box,
                 const std::string& text) {
  constexpr double kSize = 9;
  const double w = textWidth(text, kSize) + 6;
  const double h = kSize + 4;
  const platform::Rect badge{box.maxX() - w - 1, box.y + 1, w, h};
  svg.rect(rounded(badge), "badge", {{"rx", "3"}});
  svg.withText("text",
               {{"class", "badge-text"},
                {"x", svgPosition(badge.midX())},
                {"y", svgPosition(badge.midY() + kSize * 0.36)},
                {"font-size", svgNumber(kSize)},
                {"text-anchor", "middle"}},
               text);
  // Counts one point of space on either side of the badge: a text 20 wide makes a badge of 26 and
  // gives 28.
  return w + 2;
}

}  // namespace pelmot::picture
