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
  struct Pending {
    const Snapshot* node;
    int depth;
    Context context;
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{&root, 0, std::move(context)});
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (next.depth > deepest) continue;
    const Visit answer = visit(*next.node, next.depth, next.context);
    if (answer == Visit::kStop) return;
    if (answer == Visit::kSkip) continue;
    const std::vector<Snapshot>& children = next.node->children;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(Pending{&*child, next.depth + 1, next.context});
    }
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
