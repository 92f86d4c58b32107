/*
 * Runs walkSnapshot over small labelled trees and one very long chain, checking visiting order,
 * depths, early stopping and the level limit. The plain cases go through visited, which writes
 * each label and depth into one string, so a single comparison shows both which nodes were reached
 * and in what order. The context overload is called directly, as its callback takes a third
 * argument.
 */
#include "platform/snapshot_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmot::platform {
namespace {

Snapshot node(const std::string& label, std::vector<Snapshot> children = {}) {
  Snapshot s;
  s.label = label;
  s.children = std::move(children);
  return s;
}

// a(b(c, d), e(f), g)
Snapshot tree() {
  return node("a", {node("b", {node("c"), node("d")}), node("e", {node("f")}),
                    node("g")});
}

// A function pointer is taken here, so only lambdas that capture nothing can be passed as answer.
std::string visited(const Snapshot& root, Visit (*answer)(const Snapshot&, int),
                    int deepest = kDeepestLevel) {
  std::string order;
  walkSnapshot(
      root,
      [&](const Snapshot& n, int depth) {
        order += n.label + std::to_string(depth) + " ";
        return answer(n, depth);
      },
      deepest);
  return order;
}

TEST(SnapshotWalk, VisitsNodesBeforeChildrenInOrderWithTheirDepth) {
  EXPECT_EQ(
      visited(tree(), [](const Snapshot&, int) { return Visit::kDescend; }),
      "a0 b1 c2 d2 e1 f2 g1 ");
}

TEST(SnapshotWalk, SkipPassesOverASubtreeAndStopEndsTheWalk) {
  EXPECT_EQ(visited(tree(),
                    [](const Snapshot& n, int) {
                      return n.label == "b" ? Visit::kSkip : Visit::kDescend;
                    }),
            "a0 b1 e1 f2 g1 ");
  EXPECT_EQ(visited(tree(),
                    [](const Snapshot& n, int) {
                      return n.label == "d" ? Visit::kStop : Visit::kDescend;
                    }),
            "a0 b1 c2 d2 ");
}

TEST(SnapshotWalk, NodesBelowTheDeepestLevelAreNotVisited) {
  EXPECT_EQ(
      visited(
          tree(), [](const Snapshot&, int) { return Visit::kDescend; }, 1),
      "a0 b1 e1 g1 ");
  // A chain far deeper than any stack would take, cut at the usual level.
  Snapshot deep = node("x");
  Snapshot* leaf = &deep;
  for (int i = 0; i < 200000; ++i) {
    leaf->children.push_back(node("x"));
    // Each vector gets just one element, so no later push_back moves the node that leaf points to.
    leaf = &leaf->children.back();
  }
  int count = 0;
  int deepestSeen = 0;
  walkSnapshot(deep, [&](const Snapshot&, int depth) {
    ++count;
    deepestSeen = depth;
    return Visit::kDescend;
  });
  // The root at depth 0 plus 200000 added nodes.
  EXPECT_EQ(count, 200001);
  EXPECT_EQ(deepestSeen, 200000);
  count = 0;
  walkSnapshot(
      deep,
      [&](const Snapshot&, int) {
        ++count;
        return Visit::kDescend;
      },
      kDeepestLevel);
  // The limit is inclusive: one node at each of the levels 0 to kDeepestLevel.
  EXPECT_EQ(count, kDeepestLevel + 1);
  // Freeing the chain recursively would itself overflow the stack.
  while (!deep.children.empty()) {
    // The child lives inside deep.children, which the next assignment replaces, so it has to be
    // moved out first.
    Snapshot child = std::move(deep.children.front());
    deep = std::move(child);
  }
}

TEST(SnapshotWalk, ContextSetOnANodeHoldsForItsSubtreeOnly) {
  std::string order;
  walkSnapshot(tree(), false, [&](const Snapshot& n, int, bool& inside) {
    // The change reaches c and d below b, while the sibling e starts again from the value held at
    // a.
    if (n.label == "b") inside = true;
    order += n.label + (inside ? "+ " : "- ");
    return Visit::kDescend;
  });
  EXPECT_EQ(order, "a- b+ c+ d+ e- f- g- ");
}

}  // namespace
}  // namespace pelmot::platform
