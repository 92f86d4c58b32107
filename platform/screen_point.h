#pragma once

#include <memory>

#include "platform/platform.h"

// Screen points reached through an app's coordinates: (0, 0) normalized on
// an application is the screen origin, and an offset in points from there
// is the point, whatever app the coordinate was made from.
namespace pelmot::platform {

// The coordinate of the screen point `point`, made from `app`.
inline std::shared_ptr<Coordinate> screenCoordinate(Application& app,
                                                    Point point) {
  return app.coordinateWithNormalizedOffset(Vector{0, 0})
      ->coordinateWithOffset(Vector{point.x, point.y});
}

// A tap at the screen point `point`, not on an element: it lands on
// whatever is there when it is made, as a finger would.
inline void tapScreenPoint(Application& app, Point point) {
  screenCoordinate(app, point)->tap();
}

}  // namespace pelmot::platform
