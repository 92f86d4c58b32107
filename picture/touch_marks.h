#pragma once

#include <optional>
#include <vector>

#include "picture/svg.h"
#include "platform/geometry.h"

// Where a command's touches went, drawn over a picture of the screen: a
// dot where a tap landed, an arrow from a drag's start to its end, and the
// node each one reached outlined.
namespace pelmot::picture {

struct TouchMark {
  enum class Kind { kTap, kDrag };
  Kind kind = Kind::kTap;
  platform::Point from;
  platform::Point to;  // a drag's end; a tap's point again
  // The screen frame of the node the touch reached, when it reached one.
  std::optional<platform::Rect> reached;
};

// CSS for the marks, to add to the pictures' style sheet where they are
// drawn.
extern const char kTouchStyleSheet[];

// Draws the marks in order, numbered from 1 when there are several.
void drawTouchMarks(SvgWriter& svg, const std::vector<TouchMark>& marks);

}  // namespace pelmot::picture
