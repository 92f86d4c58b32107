/*
 * Pins the arithmetic of Rect: its edges and middles, which points it contains, and what two
 * rectangles share. A Rect holds an origin and a size, so the far edges are derived values. The
 * tests keep apart a rectangle of zero size, which still has a place, and the null rectangle,
 * which stands for no overlap.
 */
#include "platform/geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmot::platform {
namespace {

TEST(Rect, EdgeValues) {
  const Rect r{10, 20, 300, 400};
  EXPECT_EQ(r.minX(), 10);
  // Half the width is added to the origin: 10 + 300 / 2 = 160.
  EXPECT_EQ(r.midX(), 160);
  EXPECT_EQ(r.maxX(), 310);
  EXPECT_EQ(r.minY(), 20);
  EXPECT_EQ(r.midY(), 220);
  EXPECT_EQ(r.maxY(), 420);
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 400);
  EXPECT_FALSE(r.isNull());
  EXPECT_TRUE(Rect::null().isNull());
}

TEST(Rect, ContainsMinimumEdgesButNotMaximumEdges) {
  const Rect r{10, 20, 100, 50};
  struct Case {
    Point p;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{10, 20}, true},                             // top-left corner
      {{60, 45}, true},                             // middle
      {{109.99, 69.99}, true}, {{110, 45}, false},  // right edge
      {{60, 70}, false},                            // bottom edge
      {{110, 70}, false},                           // bottom-right corner
      {{9.99, 45}, false},     {{60, 19.99}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
  }
  EXPECT_FALSE((Rect{10, 20, 0, 0}).contains({10, 20}));  // empty rectangle
  EXPECT_FALSE(Rect::null().contains({0, 0}));
}

TEST(Rect, Intersection) {
  struct Case {
    std::string name;
    Rect a;
    Rect b;
    Rect expected;
  };
  // In "overlap", x runs from 50 to 100 and y from 60 to 100, which leaves 50 by 40. Rectangles
  // that touch share a strip of width 0, which is not null; a gap of 1, as in "apart vertically",
  // gives null.
  const std::vector<Case> cases = {
      {"overlap", {0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
      {"inside", {0, 0, 390, 844}, {20, 400, 350, 44}, {20, 400, 350, 44}},
      {"touching edge", {0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 10}},
      {"apart", {0, 0, 10, 10}, {20, 20, 5, 5}, Rect::null()},
      {"apart vertically", {0, 0, 10, 10}, {0, 11, 10, 10}, Rect::null()},
      {"with null", {0, 0, 10, 10}, Rect::null(), Rect::null()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.intersection(c.b), c.expected) << c.name;
    EXPECT_EQ(c.b.intersection(c.a), c.expected) << c.name << " (swapped)";
  }
  EXPECT_TRUE((Rect{0, 0, 10, 10}).intersection({20, 20, 5, 5}).isNull());
}

}  // namespace
}  // namespace pelmot::platform
