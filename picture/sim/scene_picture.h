#pragma once

#include <string>

#include "platform/sim/device.h"

// A picture of the simulated device's whole screen, as its snapshots show
// it now: every foreground app in z-order (bottom first) with every node's
// frame, web pages at their scroll offsets cut to their web views, the
// keyboard and its bar while a field has focus, sheets in their apps, and
// the home screen's alert over everything on a dimmed screen.
namespace pelmot::picture::sim {

// The SVG document. Takes one snapshot of each foreground app (and of the
// home screen for its alert), so it makes UI calls: call it from the thread
// that drives the device. An app whose snapshot fails is named in the
// legend and left out.
std::string scenePicture(platform::sim::SimDevice& device);

}  // namespace pelmot::picture::sim
