#pragma once

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The one way a snapshot tree is walked: a node before its children,
// children in order, the depth passed along (the root has depth 0). The
// visitor answers for each node whether to go into its children, pass over
// them, or end the whole walk.
//
// An explicit stack stands in for recursion, so however deep a tree is, a
// walk cannot exhaust the thread's stack.
namespace pelmot::platform {

enum class Visit {
  kDescend,  // visit the node's children next
  kSkip,     // pass over the node's subtree
  kStop,     // end the walk; nothing further is visited
};

// Walks that read a screen the way a user sees it stop below this depth:
// depth 80 is the last level visited, 81 in all.
inline constexpr int kDeepestLevel = 80;

// Visits `root` and its subtree in pre-order, calling
// `visit(const Snapshot& node, int depth, Context& context)`. Each node's
// visitor gets a copy of the context its parent's visitor left, so a flag
// set on a node (say, "inside a web page") holds for its whole subtree and
// nowhere else. Nodes deeper than `deepest` are not visited.
template <typename Context, typename Visitor>
void walkSnapshot(const Snapshot& root, Context context, Visitor&& visit,
                  int deepest = std::numeric_limits<int>::max()) {
  // One entry per level being walked: the children still to visit there,
  // and the context their parent's visitor left. A node's children are
  // read in place, never copied to the stack, so a list of a hundred
  // thousand children costs no more than its nodes' own visits.
  struct Level {
    const Snapshot* next;
    const Snapshot* end;
    int depth;
    Context context;
  };
  if (deepest < 0) return;
  {
    const Visit answer = visit(root, 0, context);
    if (answer != Visit::kDescend || root.children.empty() || deepest < 1) {
      return;
    }
  }
  std::vector<Level> levels;
  levels.push_back(Level{root.children.data(),
                         root.children.data() + root.children.size(), 1,
                         std::move(context)});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      levels.pop_back();
      continue;
    }
    const Snapshot& node = *level.next++;
    const int depth = level.depth;
    Context own = level.context;
    const Visit answer = visit(node, depth, own);
    if (answer == Visit::kStop) return;
    if (answer == Visit::kSkip || node.children.empty() || depth >= deepest) {
      continue;
    }
    // `level` may move when the list grows: it is not used after this.
    levels.push_back(Level{node.children.data(),
                           node.children.data() + node.children.size(),
                           depth + 1, std::move(own)});
  }
}

// The same walk without a context: `visit(const Snapshot& node, int depth)`.
template <typename Visitor>
void walkSnapshot(const Snapshot& root, Visitor&& visit,
                  int deepest = std::numeric_limits<int>::max()) {
  struct None {};
  walkSnapshot(
      root, None{},
      [&visit](const Snapshot& node, int depth, None&) {
        return visit(node, depth);
      },
      deepest);
}

}  // namespace pelmot::platform
