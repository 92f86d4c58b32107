#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/platform.h"
#include "screen/arguments.h"

// Where the web pages of an app window are, and what they show: the web
// views a gesture can work in, and a fingerprint of a page's content that
// tells whether a gesture moved it. Both read fresh snapshots,
// on the serving loop's thread, and neither taps, types or waits.
namespace pelmot::gestures {

// A web view a user can work in.
struct WebView {
  platform::Rect frame;   // its full frame, also where it reaches outside
  std::size_t owner = 0;  // the owning app's position in the app list
  // Its place among the owning app's outermost web views in walk order,
  // counting those too small to be listed: how a later snapshot finds the
  // same page.
  std::size_t page = 0;
  // The positions of the children that lead from the app's root to it:
  // where a later snapshot finds it at once, without walking what lies
  // before it. Empty: found by `page` alone.
  std::vector<std::size_t> route;
  // The part of its frame a finger can reach, inside its ancestors' frames
  // (see screen/reach.h): where a drag starts, never empty.
  platform::Rect reachable;
};

// The web views of `apps` whose part inside `window` that a finger can
// reach (inside their ancestors' frames) is at least 40 by 40 points, apps in
// list order (the first whatever its state, the others only in the foreground),
// each app's in walk order. Web views inside web views are not listed. An app
// whose snapshot fails is passed over; never fails.
std::vector<WebView> webViews(const screen::Apps& apps,
                              const platform::Rect& window);

// One "{type}|{label}|{dx}|{dy}" text per element of the app's web pages
// (types other than "other", at least 1 by 1 point), in walk order, with
// its offset from the outermost web view it lies in, rounded, at most 600.
// Empty when the snapshot fails or the app shows no page.
std::vector<std::string> webPlaces(platform::Application& app);

// The places of one page only, the app's outermost web view `view.page` in
// walk order (see WebView::page), with the same limits: at most 600, and
// nothing deeper than the walks' deepest level counted from the app's root.
// A page's own fingerprint, so that on a screen of many pages the others
// cannot use up its places. The page is looked for along `view.route`
// first, and by its number when the route no longer leads to an outermost
// web view. Absent when the snapshot fails or the app no longer shows that
// web view: a page that cannot be read, not a page without places.
std::optional<std::vector<std::string>> pagePlaces(platform::Application& app,
                                                   const WebView& view);

}  // namespace pelmot::gestures
