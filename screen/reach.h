#pragma once

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/geometry.h"

// Where a finger can reach inside a node's ancestors, for the walks that
// say what a user can touch (the element list, the web views to drag in).
namespace pelmot::screen {

// What the frames of a node's ancestors leave of the screen: a view is
// touched only inside its parent's bounds, so each ancestor frame that has
// both a width and a height holds what lies inside it; a group of no size
// limits nothing. The screen's own hit test has the same rule.
struct Reach {
  double minX = -std::numeric_limits<double>::infinity();
  double minY = -std::numeric_limits<double>::infinity();
  double maxX = std::numeric_limits<double>::infinity();
  double maxY = std::numeric_limits<double>::infinity();

  // Narrowed by the frame of a node, for what lies inside it.
  void narrow(const platform::Rect& frame) {
    if (!(frame.width > 0 && frame.height > 0)) return;
    minX = std::max(minX, frame.minX());
    minY = std::max(minY, frame.minY());
    maxX = std::min(maxX, frame.maxX());
    maxY = std::min(maxY, frame.maxY());
  }

  // The part of `frame` inside, or absent when nothing of it is (a frame
  // with a coordinate that is not a number leaves nothing).
  std::optional<platform::Rect> cut(const platform::Rect& frame) const {
    const double x0 = std::max(frame.minX(), minX);
    const double y0 = std::max(frame.minY(), minY);
    const double x1 = std::min(frame.maxX(), maxX);
    const double y1 = std::min(frame.maxY(), maxY);
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
    return platform::Rect{x0, y0, x1 - x0, y1 - y0};
  }
};

}  // namespace pelmot::screen
