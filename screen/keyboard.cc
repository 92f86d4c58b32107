#include "screen/keyboard.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "platform/snapshot_walk.h"

namespace pelmot::screen {
namespace {

using platform::ElementType;
using platform::Rect;
using platform::Snapshot;
using platform::Visit;

// How far above the keyboard's top edge the accessory bar's buttons may sit,
// how close their centres must be to share a row, and where the bar's left
// and right groups end and begin, as parts of the keyboard's width.
constexpr double kBarBand = 140;
constexpr double kRowTolerance = 12;
constexpr double kLeftPart = 0.35;
constexpr double kRightPart = 0.75;

// The row of `reference`: the candidates, in walk order, whose centres lie
// level with it.
std::vector<Rect> rowOf(const Rect& reference,
                        const std::vector<Rect>& candidates) {
  std::vector<Rect> row;
  for (const Rect& candidate : candidates) {
    if (std::abs(candidate.midY() - reference.midY()) < kRowTolerance) {
      row.push_back(candidate);
    }
  }
  return row;
}

// Two or more controls at the left and exactly one at the right: the
// accessory bar's shape (previous, next ... done).
bool isBarRow(const std::vector<Rect>& row, const Rect& keyboard) {
  const double leftEnd = keyboard.minX() + kLeftPart * keyboard.width;
  const double rightStart = keyboard.minX() + kRightPart * keyboard.width;
  const auto left = std::count_if(row.begin(), row.end(), [&](const Rect& r) {
    return r.midX() < leftEnd;
  });
  const auto right = std::count_if(row.begin(), row.end(), [&](const Rect& r) {
    return r.midX() > rightStart;
  });
  return row.size() >= 3 && left >= 2 && right == 1;
}

// Whether bar and page overlap in a part at least 1 by 1.
bool overlapsUsably(const Rect& bar, const Rect& page) {
  const Rect overlap = bar.intersection(page);
  return !overlap.isNull() && usable(overlap);
}

bool hasNan(const Rect& r) {
  return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) ||
         std::isnan(r.height);
}

// The pages a bar may overlap, found without trying every one: sorted by
// top edge, with a tree of the lowest bottom edge under each range, so that
// a bar visits only the pages that reach into its height. A page with a
// coordinate that is not a number compares unlike any other and is tried
// against every bar.
class PageIndex {
 public:
  explicit PageIndex(const std::vector<Rect>& pages) {
    for (const Rect& page : pages) {
      // A null page never overlaps, and neither does one less than 1 across
      // (the overlap can only be narrower).
      if (page.isNull()) continue;
      if (hasNan(page)) {
        odd_.push_back(page);
      } else if (page.maxX() - page.minX() >= 1 &&
                 page.maxY() - page.minY() >= 1) {
        sorted_.push_back(page);
      }
    }
    std::sort(sorted_.begin(), sorted_.end(),
              [](const Rect& a, const Rect& b) { return a.minY() < b.minY(); });
    size_ = 1;
    while (size_ < sorted_.size()) size_ *= 2;
    bottoms_.assign(2 * size_, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
      bottoms_[size_ + i] = sorted_[i].maxY();
    }
    for (std::size_t i = size_; i-- > 1;) {
      bottoms_[i] = std::max(bottoms_[2 * i], bottoms_[2 * i + 1]);
    }
  }

  // Calls `visit(page)` for every page that may overlap `bar` usably, until
  // it returns false. Pages that cannot are passed over: an overlap at
  // least 1 high needs the page's top at least 1 above the bar's bottom and
  // its bottom at least 1 below the bar's top.
  template <typename Visit>
  void forEachNear(const Rect& bar, Visit&& visit) const {
    for (const Rect& page : odd_) {
      if (!visit(page)) return;
    }
    const auto end = std::partition_point(
        sorted_.begin(), sorted_.end(),
        [&](const Rect& page) { return bar.maxY() - page.minY() >= 1; });
    const std::size_t reach = static_cast<std::size_t>(end - sorted_.begin());
    if (reach == 0) return;
    descend(1, 0, size_, reach, bar, visit);
  }

 private:
  // Node `node` covers pages [low, high); only those below `reach` count.
  template <typename Visit>
  bool descend(std::size_t node, std::size_t low, std::size_t high,
               std::size_t reach, const Rect& bar, Visit& visit) const {
    if (low >= reach || !(bottoms_[node] - bar.minY() >= 1)) return true;
    if (high - low == 1) return visit(sorted_[low]);
    const std::size_t middle = low + (high - low) / 2;
    return descend(2 * node, low, middle, reach, bar, visit) &&
           descend(2 * node + 1, middle, high, reach, bar, visit);
  }

  std::vector<Rect> sorted_;  // by top edge
  std::vector<Rect> odd_;     // with a coordinate that is not a number
  std::size_t size_ = 1;
  std::vector<double> bottoms_;  // the largest bottom edge under each node
};

// The top and bottom limits the bars set on the pages they overlap: each
// bar is paired with the pages near it until it has shown that it lies
// above one and below (or level with) another, or can no longer move
// either limit.
Bars pairedBars(const std::vector<Rect>& bars, const std::vector<Rect>& pages) {
  Bars found;
  if (bars.empty() || pages.empty()) return found;
  const PageIndex index(pages);
  for (const Rect& bar : bars) {
    if (bar.isNull()) continue;
    bool above = found.top && !(bar.maxY() > *found.top);
    bool below = found.bottom && !(bar.minY() < *found.bottom);
    if (above && below) continue;
    index.forEachNear(bar, [&](const Rect& page) {
      if (!overlapsUsably(bar, page)) return true;
      if (bar.midY() < page.midY()) {
        if (!above) {
          found.top = std::max(found.top.value_or(bar.maxY()), bar.maxY());
          above = true;
        }
      } else if (!below) {
        found.bottom = std::min(found.bottom.value_or(bar.minY()), bar.minY());
        below = true;
      }
      return !(above && below);
    });
  }
  return found;
}

}  // namespace

std::optional<KeyboardFinding> CoveringScan::keyboard() const {
  if (!keyboard_) return std::nullopt;
  const double top = keyboard_->minY();
  std::vector<Rect> candidates;
  for (const Rect& button : buttons_) {
    if (button.midY() > top - kBarBand && button.midY() < top) {
      candidates.push_back(button);
    }
  }
  std::vector<Rect> byHeight = candidates;
  std::stable_sort(
      byHeight.begin(), byHeight.end(),
      [](const Rect& a, const Rect& b) { return a.midY() < b.midY(); });
  for (const Rect& reference : byHeight) {
    std::vector<Rect> row = rowOf(reference, candidates);
    if (isBarRow(row, *keyboard_)) {
      return KeyboardFinding{*keyboard_, std::move(row)};
    }
  }
  return KeyboardFinding{*keyboard_, {}};
}

Bars CoveringScan::bars() const { return pairedBars(bars_, webViews_); }

namespace {

CoveringScan scanned(const Snapshot& snapshot, CoveringScan::Wanted wanted) {
  CoveringScan scan;
  platform::walkSnapshot(
      snapshot, wanted,
      [&](const Snapshot& node, int, CoveringScan::Wanted& here) {
        scan.visit(node, here);
        return here.any() ? Visit::kDescend : Visit::kSkip;
      },
      platform::kDeepestLevel);
  return scan;
}

}  // namespace

std::optional<KeyboardFinding> keyboardIn(const Snapshot& snapshot) {
  return scanned(snapshot, {.keyboard = true, .bars = false}).keyboard();
}

Bars barsIn(const Snapshot& snapshot) {
  return scanned(snapshot, {.keyboard = false, .bars = true}).bars();
}

Covering coveringIn(const Snapshot& snapshot) {
  const CoveringScan scan = scanned(snapshot, {});
  return Covering{scan.keyboard(), scan.bars()};
}

}  // namespace pelmot::screen
