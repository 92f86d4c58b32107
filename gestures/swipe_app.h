#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "command/arguments.h"
#include "command/command.h"
#include "gestures/web_views.h"
#include "platform/platform.h"

// The swipe-app command: scrolls a web page inside an app window by a
// distance, in short drags made as real touches, and stops as soon as a
// drag moves nothing.
namespace pelmot::gestures {

// "swipe-app <bundle> <x,y,w,h> <dx> <dy> [<x,y>]". Positive dx and dy bring
// into view what lies to the right and further down. On success "moved"
// (did any drag change a page), "drags", and, when a drag was made, its
// "from" and "to" points; otherwise the usage or "no web page inside the
// window", or "the page could not be read after a drag…" when a drag left
// no page to read. Leaves no progress marks.
command::Reply swipeApp(command::CommandContext& context,
                        const command::Arguments& arguments);

// The places of the app's web page `view` (see pagePlaces) once they
// stand still: re-read every 0.25 s until two reads in a row agree, at most
// four times, the last read given whether or not it matched, or the read
// before the pause at which the context said to stop. Absent when that read
// found no page to read (the app quit, or that web view went away).
std::optional<std::vector<std::string>> still(command::CommandContext& context,
                                              platform::Application& app,
                                              const WebView& view);

}  // namespace pelmot::gestures
