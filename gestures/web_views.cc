#include "gestures/web_views.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/result.h"
#include "platform/snapshot_walk.h"
#include "screen/app_snapshots.h"

namespace pelmot::gestures {

namespace {

using platform::ElementType;
using platform::Snapshot;
using platform::Visit;

// A gesture needs room for a finger: a web view shows less than this
// inside the window in either direction and it is not worth working in.
constexpr double kLeastSide = 40;
// Bounds the work of one fingerprint on a very long page; a change in the
// first this many elements is as good a sign of movement as any.
constexpr std::size_t kMostPlaces = 600;

// Halves away from zero, and never "-0": a place 0.4 points above its page
// reads the same as one level with it.
std::string roundedOffset(double offset) {
  const double rounded = std::round(offset) + 0.0;
  if (!std::isfinite(rounded)) return std::to_string(rounded);
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

}  // namespace

std::vector<WebView> webViews(const screen::Apps& apps,
                              const platform::Rect& window) {
  std::vector<WebView> found;
  screen::eachAppSnapshot(
      apps, nullptr, [&](std::size_t i, const Snapshot& snapshot) {
        std::size_t page = 0;
        platform::walkSnapshot(
            snapshot,
            [&](const Snapshot& node, int) {
              if (node.elementType != ElementType::kWebView) {
                return Visit::kDescend;
              }
              const platform::Rect visible = node.frame.intersection(window);
              if (!visible.isNull() && visible.width >= kLeastSide &&
                  visible.height >= kLeastSide) {
                found.push_back(WebView{node.frame, i, page});
              }
              ++page;
              return Visit::kSkip;
            },
            platform::kDeepestLevel);
        return true;
      });
  return found;
}

namespace {

// The place of `node` in the page whose frame is `page`.
std::string placeOf(const Snapshot& node, const platform::Rect& page) {
  std::string place = std::to_string(static_cast<int>(node.elementType));
  place += '|';
  place += node.label;
  place += '|';
  place += roundedOffset(node.frame.minX() - page.minX());
  place += '|';
  place += roundedOffset(node.frame.minY() - page.minY());
  return place;
}

bool listed(const Snapshot& node) {
  return node.elementType != ElementType::kOther && node.frame.width >= 1 &&
         node.frame.height >= 1;
}

}  // namespace

std::vector<std::string> webPlaces(platform::Application& app) {
  std::vector<std::string> places;
  platform::Result<Snapshot> snapshot = app.snapshot();
  if (!snapshot.ok()) return places;
  // The page a node lies in: the frame of its outermost web view, which
  // the snapshot holds while it is walked.
  using Page = const platform::Rect*;
  platform::walkSnapshot(
      *snapshot, Page{nullptr},
      [&places](const Snapshot& node, int, Page& page) {
        if (places.size() >= kMostPlaces) return Visit::kStop;
        if (!page) {
          if (node.elementType == ElementType::kWebView) page = &node.frame;
          return Visit::kDescend;
        }
        if (listed(node)) places.push_back(placeOf(node, *page));
        return Visit::kDescend;
      },
      platform::kDeepestLevel);
  return places;
}

std::optional<std::vector<std::string>> pagePlaces(platform::Application& app,
                                                   std::size_t page) {
  platform::Result<Snapshot> snapshot = app.snapshot();
  if (!snapshot.ok()) return std::nullopt;
  std::vector<std::string> places;
  const platform::Rect* frame = nullptr;  // the page's, once met
  std::size_t seen = 0;                   // outermost web views met
  // The context says whether a node lies inside the page.
  platform::walkSnapshot(
      *snapshot, false,
      [&](const Snapshot& node, int, bool& inside) {
        if (inside) {
          if (places.size() >= kMostPlaces) return Visit::kStop;
          if (listed(node)) places.push_back(placeOf(node, *frame));
          return Visit::kDescend;
        }
        // Past the page's subtree nothing more belongs to it.
        if (frame) return Visit::kStop;
        if (node.elementType != ElementType::kWebView) return Visit::kDescend;
        if (seen++ != page) return Visit::kSkip;
        frame = &node.frame;
        inside = true;
        return Visit::kDescend;
      },
      platform::kDeepestLevel);
  if (!frame) return std::nullopt;
  return places;
}

}  // namespace pelmot::gestures
