#include "screen/keyboard.h"

#include <algorithm>
#include <cmath>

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

bool usable(const Rect& frame) { return frame.width >= 1 && frame.height >= 1; }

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

}  // namespace

std::optional<KeyboardFinding> keyboardIn(const Snapshot& snapshot) {
  std::optional<Rect> keyboard;
  std::vector<Rect> buttons;  // outside keyboards and web views, walk order
  platform::walkSnapshot(
      snapshot,
      [&](const Snapshot& node, int) {
        switch (node.elementType) {
          case ElementType::kKeyboard:
            if (!keyboard && node.frame.height >= 1) keyboard = node.frame;
            return Visit::kSkip;
          case ElementType::kWebView:
            return Visit::kSkip;
          case ElementType::kButton:
            if (!usable(node.frame)) return Visit::kDescend;
            buttons.push_back(node.frame);
            return Visit::kSkip;
          default:
            return Visit::kDescend;
        }
      },
      platform::kDeepestLevel);
  if (!keyboard) return std::nullopt;

  const double top = keyboard->minY();
  std::vector<Rect> candidates;
  for (const Rect& button : buttons) {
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
    if (isBarRow(row, *keyboard)) {
      return KeyboardFinding{*keyboard, std::move(row)};
    }
  }
  return KeyboardFinding{*keyboard, {}};
}

Bars barsIn(const Snapshot& snapshot) {
  std::vector<Rect> webViews;
  std::vector<Rect> bars;
  platform::walkSnapshot(
      snapshot,
      [&](const Snapshot& node, int) {
        // A web view that also carries the browser bar's identifier is a
        // page, so it is tested first.
        if (node.elementType == ElementType::kWebView) {
          webViews.push_back(node.frame);
          return Visit::kSkip;
        }
        if (node.elementType == ElementType::kNavigationBar ||
            node.elementType == ElementType::kTabBar ||
            node.elementType == ElementType::kToolbar ||
            node.identifier == "TopBrowserBar") {
          if (usable(node.frame)) bars.push_back(node.frame);
          return Visit::kSkip;
        }
        return Visit::kDescend;
      },
      platform::kDeepestLevel);

  Bars found;
  for (const Rect& bar : bars) {
    for (const Rect& page : webViews) {
      const Rect overlap = bar.intersection(page);
      if (overlap.isNull() || !usable(overlap)) continue;
      if (bar.midY() < page.midY()) {
        found.top = std::max(found.top.value_or(bar.maxY()), bar.maxY());
      } else {
        found.bottom = std::min(found.bottom.value_or(bar.minY()), bar.minY());
      }
    }
  }
  return found;
}

}  // namespace pelmot::screen
