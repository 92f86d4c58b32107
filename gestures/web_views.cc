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
        platform::walkSnapshot(
            snapshot,
            [&](const Snapshot& node, int) {
              if (node.elementType != ElementType::kWebView) {
                return Visit::kDescend;
              }
              const platform::Rect visible = node.frame.intersection(window);
              if (!visible.isNull() && visible.width >= kLeastSide &&
                  visible.height >= kLeastSide) {
                found.push_back(WebView{node.frame, i});
              }
              return Visit::kSkip;
            },
            platform::kDeepestLevel);
        return true;
      });
  return found;
}

std::vector<std::string> webPlaces(platform::Application& app) {
  return pagePlaces(app).value_or(std::vector<std::string>());
}

std::optional<std::vector<std::string>> pagePlaces(platform::Application& app) {
  std::vector<std::string> places;
  platform::Result<Snapshot> snapshot = app.snapshot();
  if (!snapshot.ok()) return std::nullopt;
  bool paged = false;
  // The page a node lies in: the frame of its outermost web view, which
  // the snapshot holds while it is walked.
  using Page = const platform::Rect*;
  platform::walkSnapshot(
      *snapshot, Page{nullptr},
      [&places, &paged](const Snapshot& node, int, Page& page) {
        if (places.size() >= kMostPlaces) return Visit::kStop;
        if (!page) {
          if (node.elementType == ElementType::kWebView) {
            page = &node.frame;
            paged = true;
          }
          return Visit::kDescend;
        }
        if (node.elementType != ElementType::kOther && node.frame.width >= 1 &&
            node.frame.height >= 1) {
          std::string place =
              std::to_string(static_cast<int>(node.elementType));
          place += '|';
          place += node.label;
          place += '|';
          place += roundedOffset(node.frame.minX() - page->minX());
          place += '|';
          place += roundedOffset(node.frame.minY() - page->minY());
          places.push_back(std::move(place));
        }
        return Visit::kDescend;
      },
      platform::kDeepestLevel);
  if (!paged) return std::nullopt;
  return places;
}

}  // namespace pelmot::gestures
