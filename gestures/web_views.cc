#include "gestures/web_views.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/snapshot_walk.h"
#include "screen/app_snapshots.h"
#include "screen/reach.h"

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
        // The route to each node, kept as the walk goes: a node's own
        // position is that of its parent's last child visited, so the
        // route's last entry counts on over the siblings.
        std::vector<std::size_t> route;
        platform::walkSnapshot(
            snapshot, screen::Reach{},
            [&](const Snapshot& node, int depth, screen::Reach& reach) {
              const auto level = static_cast<std::size_t>(depth);
              if (level >= 1) {
                if (route.size() >= level) {
                  route.resize(level);
                  ++route.back();
                } else {
                  route.push_back(0);
                }
              }
              if (node.elementType != ElementType::kWebView) {
                reach.narrow(node.frame);
                return Visit::kDescend;
              }
              const std::optional<platform::Rect> part = reach.cut(node.frame);
              const platform::Rect visible =
                  part ? part->intersection(window) : platform::Rect::null();
              if (!visible.isNull() && visible.width >= kLeastSide &&
                  visible.height >= kLeastSide) {
                found.push_back(WebView{node.frame, i, page, route, *part});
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

namespace {

// The places of the page whose web view is `view`, at `depth` from the
// app's root.
std::vector<std::string> placesIn(const Snapshot& view, int depth) {
  std::vector<std::string> places;
  platform::walkSnapshot(
      view,
      [&](const Snapshot& node, int below) {
        if (below == 0) return Visit::kDescend;
        if (places.size() >= kMostPlaces) return Visit::kStop;
        if (listed(node)) places.push_back(placeOf(node, view.frame));
        return Visit::kDescend;
      },
      platform::kDeepestLevel - depth);
  return places;
}

// The outermost web view at the end of `route`, or null when the route
// leads elsewhere (past a web view, to another kind of node, or nowhere).
const Snapshot* alongRoute(const Snapshot& root,
                           const std::vector<std::size_t>& route) {
  if (route.empty() ||
      route.size() > static_cast<std::size_t>(platform::kDeepestLevel)) {
    return nullptr;
  }
  const Snapshot* node = &root;
  for (const std::size_t at : route) {
    if (node->elementType == ElementType::kWebView ||
        at >= node->children.size()) {
      return nullptr;
    }
    node = &node->children[at];
  }
  return node->elementType == ElementType::kWebView ? node : nullptr;
}

// The app's outermost web view number `page` in walk order, and its depth.
std::pair<const Snapshot*, int> numbered(const Snapshot& root,
                                         std::size_t page) {
  std::pair<const Snapshot*, int> found{nullptr, 0};
  std::size_t seen = 0;
  platform::walkSnapshot(
      root,
      [&](const Snapshot& node, int depth) {
        if (node.elementType != ElementType::kWebView) return Visit::kDescend;
        if (seen++ != page) return Visit::kSkip;
        found = {&node, depth};
        return Visit::kStop;
      },
      platform::kDeepestLevel);
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> pagePlaces(platform::Application& app,
                                                   const WebView& view) {
  platform::Result<Snapshot> snapshot = app.snapshot();
  if (!snapshot.ok()) return std::nullopt;
  if (const Snapshot* page = alongRoute(*snapshot, view.route)) {
    return placesIn(*page, static_cast<int>(view.route.size()));
  }
  const auto [page, depth] = numbered(*snapshot, view.page);
  if (!page) return std::nullopt;
  return placesIn(*page, depth);
}

}  // namespace pelmot::gestures
