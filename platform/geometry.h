#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmot::platform {

// Screen geometry in points: origin at the top left, y grows downwards.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Vector {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const Vector&, const Vector&) = default;
};

// A rectangle as x, y, width, height. Width and height are not negative for
// the rectangles the platform reports, and the functions below assume so: a
// rectangle from elsewhere (the host's window words) goes through
// standardized() first. The null rectangle (no intersection) has infinite
// origin, as the platform's own geometry does.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Rect{inf, inf, 0, 0};
  }
  bool isNull() const { return std::isinf(x) || std::isinf(y); }

  // The same area with a size that is not negative: a negative width or
  // height means the rectangle was written from its other corner, as the
  // platform's rectangle functions read it.
  Rect standardized() const {
    Rect r = *this;
    if (r.width < 0) {
      r.x += r.width;
      r.width = -r.width;
    }
    if (r.height < 0) {
      r.y += r.height;
      r.height = -r.height;
    }
    return r;
  }

  double minX() const { return x; }
  double minY() const { return y; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }

  // A point on a minimum edge is inside; one on a maximum edge is outside.
  bool contains(Point p) const {
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() &&
           p.y < maxY();
  }

  // The common part, or the null rectangle when they do not overlap. Two
  // rectangles that only touch along an edge give a zero-sized rectangle.
  Rect intersection(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    const double x0 = std::max(minX(), o.minX());
    const double y0 = std::max(minY(), o.minY());
    const double x1 = std::min(maxX(), o.maxX());
    const double y1 = std::min(maxY(), o.maxY());
    if (x1 < x0 || y1 < y0) return null();
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace pelmot::platform
