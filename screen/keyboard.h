#pragma once

#include <optional>
#include <vector>

#include "platform/element_types.h"
#include "platform/geometry.h"
#include "platform/platform.h"

// What covers part of an app's screen, found in a snapshot already taken:
// the keyboard with the accessory bar above it, and the bars that lie over
// web pages. Both scans only read the snapshot, to the usual depth.
namespace pelmot::screen {

// Whether a frame is at least 1 point wide and 1 high: what the scans
// count as a keyboard, a bar, or a button of the bar.
inline bool usable(const platform::Rect& frame) {
  return frame.width >= 1 && frame.height >= 1;
}

struct KeyboardFinding {
  platform::Rect keyboard;
  // The frames of the accessory bar's buttons in walk order; empty when no
  // row above the keyboard has the bar's shape.
  std::vector<platform::Rect> bar;
};

// The first keyboard at least 1 high and its bar, or absent.
std::optional<KeyboardFinding> keyboardIn(const platform::Snapshot& snapshot);

struct Bars {
  std::optional<double> top;     // largest bottom edge of a bar above a page
  std::optional<double> bottom;  // smallest top edge of a bar below a page
};

Bars barsIn(const platform::Snapshot& snapshot);

// Both of the above from one walk of the snapshot.
struct Covering {
  std::optional<KeyboardFinding> keyboard;
  Bars bars;
};
Covering coveringIn(const platform::Snapshot& snapshot);

// The scans behind the three, node by node, for a walk that also does
// other work at each node.
class CoveringScan {
 public:
  // Which scans go on below a node; each node's children get a copy of
  // what its visit left.
  struct Wanted {
    bool keyboard = true;
    bool bars = true;
    bool any() const { return keyboard || bars; }
  };
  // Reads one node in walk order; clears in `wanted` the scans that pass
  // over its children. Inline: a reading calls it at every node.
  void visit(const platform::Snapshot& node, Wanted& wanted);
  // Once the walk is over.
  std::optional<KeyboardFinding> keyboard() const;
  Bars bars() const;

 private:
  std::optional<platform::Rect> keyboard_;
  std::vector<platform::Rect> buttons_;  // walk order
  std::vector<platform::Rect> webViews_;
  std::vector<platform::Rect> bars_;
};

inline void CoveringScan::visit(const platform::Snapshot& node,
                                Wanted& wanted) {
  if (wanted.keyboard) {
    // The keyboard, and the buttons outside keyboards and web views that
    // may make its bar.
    switch (node.elementType) {
      case platform::ElementType::kKeyboard:
        if (!keyboard_ && node.frame.height >= 1) keyboard_ = node.frame;
        wanted.keyboard = false;
        break;
      case platform::ElementType::kWebView:
        wanted.keyboard = false;
        break;
      case platform::ElementType::kButton:
        if (usable(node.frame)) {
          buttons_.push_back(node.frame);
          wanted.keyboard = false;
        }
        break;
      default:
        break;
    }
  }
  if (wanted.bars) {
    // The web views, and the bars that may lie over them. A web view that
    // also carries the browser bar's identifier is a page, so it is tested
    // first.
    if (node.elementType == platform::ElementType::kWebView) {
      webViews_.push_back(node.frame);
      wanted.bars = false;
    } else if (platform::isBarType(node.elementType) ||
               node.identifier == "TopBrowserBar") {
      if (usable(node.frame)) bars_.push_back(node.frame);
      wanted.bars = false;
    }
  }
}

}  // namespace pelmot::screen
