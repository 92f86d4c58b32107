#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/screen_point.h"
#include "platform/snapshot_walk.h"

// Finding nodes in snapshots and touching the screen, for tests of anything
// that reads or acts on the device.
namespace pelmot::testing {

// The first node of a snapshot tree (pre-order) that `match` accepts.
inline const platform::Snapshot* findNode(
    const platform::Snapshot& root,
    const std::function<bool(const platform::Snapshot&)>& match) {
  const platform::Snapshot* found = nullptr;
  platform::walkSnapshot(root, [&](const platform::Snapshot& node, int) {
    if (!match(node)) return platform::Visit::kDescend;
    found = &node;
    return platform::Visit::kStop;
  });
  return found;
}

inline const platform::Snapshot* byIdentifier(const platform::Snapshot& root,
                                              const std::string& id) {
  return findNode(
      root, [&](const platform::Snapshot& s) { return s.identifier == id; });
}

inline const platform::Snapshot* byLabel(const platform::Snapshot& root,
                                         const std::string& label) {
  return findNode(
      root, [&](const platform::Snapshot& s) { return s.label == label; });
}

inline const platform::Snapshot* byType(const platform::Snapshot& root,
                                        platform::ElementType type) {
  return findNode(
      root, [&](const platform::Snapshot& s) { return s.elementType == type; });
}

// Taps the screen at a point, through the app's coordinate space.
inline void tapAt(platform::Application& app, double x, double y) {
  platform::tapScreenPoint(app, {x, y});
}

}  // namespace pelmot::testing
