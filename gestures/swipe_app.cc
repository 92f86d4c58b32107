#include "gestures/swipe_app.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>

#include "command/protocol.h"
#include "command/timing.h"
#include "gestures/web_views.h"
#include "platform/geometry.h"
#include "platform/screen_point.h"
#include "platform/text.h"
#include "screen/arguments.h"

namespace pelmot::gestures {

namespace {

using command::Reply;

// A page that has not moved for this long between two reads is taken to
// stand still; a page that keeps changing is read this many more times.
constexpr double kSettleS = 0.25;
constexpr int kSettleReads = 4;
// One drag covers at most this share of the visible part, so that no drag
// throws the page far past what the host asked for.
constexpr double kDragShare = 0.25;

double area(const platform::Rect& r) { return r.width * r.height; }

// The web view to drag in: the smallest one holding the host's point, or
// else the one with the largest part inside the window that a finger
// reaches; the first wins a tie.
const WebView* chosen(const std::vector<WebView>& views,
                      const platform::Rect& window,
                      const std::optional<platform::Point>& point) {
  const WebView* best = nullptr;
  if (point) {
    for (const WebView& view : views) {
      if (!view.frame.contains(*point)) continue;
      if (!best || area(view.frame) < area(best->frame)) best = &view;
    }
    if (best) return best;
  }
  double bestArea = 0;
  for (const WebView& view : views) {
    const double visible = area(view.reachable.intersection(window));
    if (!best || visible > bestArea) {
      best = &view;
      bestArea = visible;
    }
  }
  return best;
}

}  // namespace

std::optional<std::vector<std::string>> still(command::CommandContext& context,
                                              platform::Application& app,
                                              const WebView& view) {
  std::optional<std::vector<std::string>> earlier = pagePlaces(app, view);
  for (int read = 0; read < kSettleReads; ++read) {
    if (context.stopping()) break;
    context.platform().sleepForTimeInterval(kSettleS);
    std::optional<std::vector<std::string>> next = pagePlaces(app, view);
    // Two failed reads in a row do not stand for a page that stood still.
    if (next && next == earlier) return next;
    earlier = std::move(next);
  }
  return earlier;
}

Reply swipeApp(command::CommandContext& context,
               const command::Arguments& arguments) {
  const platform::Rect window = arguments.window();
  const double dx = arguments.distance(0);
  const double dy = arguments.distance(1);
  const std::optional<platform::Point> point = arguments.point();
  platform::Platform& platform = context.platform();
  const screen::Apps apps = screen::apps(platform, arguments.bundles());

  const std::vector<WebView> views = webViews(apps, window);
  const WebView* view = chosen(views, window, point);
  if (!view) return command::failure("no web page inside the window");
  // The visible part is what a finger reaches of the view inside the
  // window: the drags start in its middle, where a touch meets the page (put
  // down where an ancestor cuts the view away, it would meet what lies
  // there), and each covers at most a share of it.
  const platform::Rect visible = view->reachable.intersection(window);
  const std::shared_ptr<platform::Application>& app = apps[view->owner];

  if (dx == 0 && dy == 0) {
    return Reply{{"ok", true}, {"moved", false}, {"drags", 0}};
  }

  // The count is capped while still a double: a quotient too large for an
  // integer still gives the cap.
  const double nx = std::ceil(std::fabs(dx) / (kDragShare * visible.width));
  const double ny = std::ceil(std::fabs(dy) / (kDragShare * visible.height));
  const int n =
      static_cast<int>(std::min(std::max(std::max(nx, ny), 1.0),
                                static_cast<double>(command::DRAGS_MAX)));

  // The finger moves against the content: to bring what lies below into
  // view it goes up.
  const platform::Point from{visible.midX(), visible.midY()};
  const platform::Point to{from.x - dx / n, from.y - dy / n};
  std::shared_ptr<platform::Coordinate> start =
      platform::screenCoordinate(*app, from);
  std::shared_ptr<platform::Coordinate> end =
      platform::screenCoordinate(*app, to);

  // A page that cannot be read before the first drag counts as one that
  // shows nothing; after a drag, it means the drags reached no page, and a
  // move that cannot be seen is not reported as one.
  std::vector<std::string> earlier =
      still(context, *app, *view).value_or(std::vector<std::string>());
  int drags = 0;
  bool moved = false;
  for (;;) {
    if (context.stopping()) return command::stopped();
    ++drags;
    start->pressForDurationThenDragToCoordinate(
        command::PRESS_S, *end, command::SWIPE_PT_S, command::HOLD_S);
    std::optional<std::vector<std::string>> next = still(context, *app, *view);
    if (context.stopping()) return command::stopped();
    if (!next) {
      return Reply{{"ok", false},
                   {"error", "the page could not be read after drag " +
                                 std::to_string(drags) +
                                 ": the app quit or its web page went away"},
                   {"drags", drags}};
    }
    if (*next == earlier) break;
    moved = true;
    if (drags == n) break;
    earlier = std::move(*next);
  }
  return Reply{{"ok", true},
               {"moved", moved},
               {"drags", drags},
               {"from", {from.x, from.y}},
               {"to", {to.x, to.y}}};
}

}  // namespace pelmot::gestures
