#pragma once

#include <string>
#include <vector>

#include "picture/svg.h"
#include "platform/geometry.h"

// What the pictures share: one style sheet (the colour of each element kind
// is the same in every picture), and the legend written under the drawn
// screen.
namespace pelmot::picture {

// CSS for every picture. Boxes carry the class "box" and one kind class
// ("button", "field", "text", "link", or a class of a scene node such as
// "bar" or "keyboard"); "web" marks a box inside a web view.
extern const char kStyleSheet[];

// Font sizes of the legend.
inline constexpr double kLegendFontSize = 11;

// The legend: lines of text and rows of colour swatches, laid out in a
// given width under the screen.
class Legend {
 public:
  struct Swatch {
    std::string cls;  // classes of the swatch's box
    std::string label;
  };

  void heading(std::string text);
  void line(std::string text);
  void note(std::string text);  // in a quieter colour
  void swatches(std::vector<Swatch> swatches);

  // The height the legend takes in `width`.
  double height(double width) const;
  void draw(SvgWriter& svg, double x, double y, double width) const;

 private:
  struct Entry {
    enum class Kind { kHeading, kLine, kNote, kSwatches } kind;
    std::string text;
    std::vector<Swatch> swatches;
  };
  std::vector<Entry> entries_;
};

// The colour key of a picture of the simulated screen, one swatch per kind
// of node.
const std::vector<Legend::Swatch>& screenSwatches();

// The whole picture: `area` (screen points) on top, the legend below it.
// The canvas is at least wide enough for the legend to be read.
struct Layout {
  platform::Rect view;  // the SVG viewBox
  double legendY = 0;
};
Layout layoutFor(const platform::Rect& area, const Legend& legend);

// The smallest rectangle holding both (a null rectangle is ignored).
platform::Rect unite(const platform::Rect& a, const platform::Rect& b);

// A computed rectangle to a hundredth of a point (see svgPosition).
platform::Rect rounded(const platform::Rect& r);

// "[52, 478, 143, 44]".
std::string frameText(const platform::Rect& frame);

}  // namespace pelmot::picture

namespace pelmot::picture {

// A small dark label such as "n=1" in the top right corner of `box`; gives
// the width it takes from the box's right edge.
double drawBadge(SvgWriter& svg, const platform::Rect& box,
                 const std::string& text);

}  // namespace pelmot::picture
