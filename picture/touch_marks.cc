/*
 * Turns a list of tap and drag marks into SVG elements appended to a writer that the caller has
 * already started. Each drawn mark becomes a group with a tooltip title, then the reached outline
 * if there is one, then the dot or arrow, then its number, so later parts paint over earlier ones.
 * Positions go through svgPosition, while the tooltip gives the coordinates through svgNumber. The
 * colours come from the style sheet here, which the caller has to add to the picture itself.
 */
#include "picture/touch_marks.h"

#include <cmath>
#include <string>

#include "picture/canvas.h"

namespace pelmot::picture {

// The class names have to match those that drawTouchMarks writes; .reached has no fill so that the
// node under the outline stays visible.
const char kTouchStyleSheet[] =
    ".reached{fill:none;stroke:#d1242f;stroke-width:3}"
    ".touch-dot{fill:#d1242f;fill-opacity:0.75;stroke:#ffffff;"
    "stroke-width:1.5}"
    ".touch-line{stroke:#d1242f;stroke-width:3;stroke-linecap:round}"
    ".touch-head{fill:#d1242f}"
    ".touch-number{fill:#d1242f;font-weight:bold;font-size:12px}";

namespace {

constexpr double kDotRadius = 7;
constexpr double kHeadLength = 12;
constexpr double kHeadHalfWidth = 6;

Attributes pointAttributes(platform::Point p, const char* x, const char* y) {
  return {{x, svgPosition(p.x)}, {y, svgPosition(p.y)}};
}

// The arrow's head as a triangle at `to`, pointing away from `from`.
std::string headPoints(platform::Point from, platform::Point to) {
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  const double length = std::hypot(dx, dy);
  // Without this, a drag that ends where it began would divide by zero; the empty string tells the
  // caller to leave the head out.
  if (!(length > 0)) return "";
  const double ux = dx / length, uy = dy / length;
  const double bx = to.x - ux * kHeadLength, by = to.y - uy * kHeadLength;
  auto point = [](double x, double y) {
    return svgPosition(x) + "," + svgPosition(y);
  };
  // Tip first, then the two base corners, 6 to either side of a point 12 back along the line. A
  // drag from (0,0) to (20,0) gives 20,0 then 8,6 and 8,-6.
  return point(to.x, to.y) + " " +
         point(bx - uy * kHeadHalfWidth, by + ux * kHeadHalfWidth) + " " +
         point(bx + uy * kHeadHalfWidth, by - ux * kHeadHalfWidth);
}

bool finite(platform::Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

void drawTouchMarks(SvgWriter& svg, const std::vector<TouchMark>& marks) {
  if (marks.empty()) return;
  svg.begin("g", {{"class", "touches"}});
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const TouchMark& mark = marks[i];
    // Skipped before its group is opened, so begin and end stay paired. The number comes from the
    // index, so if the second of three is skipped the others still read 1 and 3.
    if (!finite(mark.from) || !finite(mark.to)) continue;
    const bool tap = mark.kind == TouchMark::Kind::kTap;
    svg.begin("g", {{"class", tap ? "touch tap" : "touch drag"}});
    svg.withText("title", {},
                 std::string(tap ? "tap at " : "drag from ") +
                     svgNumber(mark.from.x) + ", " + svgNumber(mark.from.y) +
                     (tap ? ""
                          : " to " + svgNumber(mark.to.x) + ", " +
                                svgNumber(mark.to.y)));
    if (mark.reached) svg.rect(rounded(*mark.reached), "reached");
    if (tap) {
      Attributes dot = pointAttributes(mark.from, "cx", "cy");
      dot.emplace_back("r", svgNumber(kDotRadius));
      dot.emplace_back("class", "touch-dot");
      svg.empty("circle", dot);
    } else {
      Attributes line = pointAttributes(mark.from, "x1", "y1");
      for (auto& attribute : pointAttributes(mark.to, "x2", "y2")) {
        line.push_back(std::move(attribute));
      }
      line.emplace_back("class", "touch-line");
      svg.empty("line", line);
      const std::string head = headPoints(mark.from, mark.to);
      if (!head.empty()) {
        svg.empty("polygon", {{"points", head}, {"class", "touch-head"}});
      }
      Attributes start = pointAttributes(mark.from, "cx", "cy");
      start.emplace_back("r", "4");
      start.emplace_back("class", "touch-dot");
      svg.empty("circle", start);
    }
    // Up and to the right, clear of the dot: a mark at (50,50) has its number at (59,41).
    if (marks.size() > 1) {
      Attributes number =
          pointAttributes(platform::Point{mark.from.x + kDotRadius + 2,
                                          mark.from.y - kDotRadius - 2},
                          "x", "y");
      number.emplace_back("class", "touch-number");
      svg.withText("text", number, std::to_string(i + 1));
    }
    svg.end();
  }
  svg.end();
}

}  // namespace pelmot::picture
