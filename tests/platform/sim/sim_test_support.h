#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "tests/support/test_support.h"

// Helpers for the tests of the simulated device.
namespace pelmot::platform::sim::testing {

using ::pelmot::testing::deviceFor;

// The first node of a snapshot tree (pre-order) that `match` accepts.
inline const Snapshot* findNode(
    const Snapshot& root, const std::function<bool(const Snapshot&)>& match) {
  if (match(root)) return &root;
  for (const auto& child : root.children) {
    if (const Snapshot* found = findNode(child, match)) return found;
  }
  return nullptr;
}

inline const Snapshot* byIdentifier(const Snapshot& root,
                                    const std::string& id) {
  return findNode(root, [&](const Snapshot& s) { return s.identifier == id; });
}

inline const Snapshot* byLabel(const Snapshot& root, const std::string& label) {
  return findNode(root, [&](const Snapshot& s) { return s.label == label; });
}

inline const Snapshot* byType(const Snapshot& root, ElementType type) {
  return findNode(root,
                  [&](const Snapshot& s) { return s.elementType == type; });
}

// Taps the screen at a point, through the app's coordinate space.
inline void tapAt(Application& app, double x, double y) {
  app.coordinateWithNormalizedOffset({0, 0})
      ->coordinateWithOffset({x, y})
      ->tap();
}

}  // namespace pelmot::platform::sim::testing
