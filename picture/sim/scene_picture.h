#pragma once

#include <optional>
#include <string>
#include <vector>

#include "picture/touch_marks.h"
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

// One app of the device as a picture shows it.
struct AppView {
  std::string bundle;
  std::string name;
  platform::AppState state = platform::AppState::kUnknown;
  std::optional<platform::Snapshot> snapshot;
  std::vector<bool> hidden;  // per node of the snapshot, in pre-order
  std::string failure;       // why there is no snapshot, when one was wanted
  bool drawn = false;
};

// What a picture of the screen is drawn from: the screen and its apps in
// z-order, bottom first.
struct SceneView {
  platform::Rect screen;
  std::vector<AppView> apps;
  std::size_t leftOut = 0;  // nodes keepWhatIsSeen took out
};

// The screen as the device's snapshots show it now (UI calls: the thread
// that drives the device).
SceneView snapshotView(platform::sim::SimDevice& device);
// The same, taken with SimDevice::look: no effect on the device, so that a
// picture taken beside the runner's work changes nothing it reads. Any
// thread.
SceneView lookedView(platform::sim::SimDevice& device);

// Takes out of `view` every subtree of which nothing lies on the screen
// (frames wholly outside it, without a size, or outside a web view that
// holds them) and
// counts them in `leftOut`: what a picture kept for later holds is what it
// draws, whatever the size of the screen's trees.
void keepWhatIsSeen(SceneView& view);

struct ScenePictureOptions {
  std::string heading;  // above the legend's lines; the default when empty
  // Field values drawn as one "•" per character, as a secure field's: for
  // pictures kept in a trace, which must not hold what was typed.
  bool valuesHidden = false;
  std::vector<TouchMark> touches;  // drawn over the screen
  // The colour key and the notes under the screen; without them the legend
  // holds the heading and the apps only (a page that shows many pictures
  // gives the key once).
  bool key = true;
  // Nodes off the screen, or outside the web view that holds them, left
  // out (what lies in them still drawn where it shows), and counted in the
  // legend with what keepWhatIsSeen took out.
  bool onlySeen = false;
};
std::string scenePicture(const SceneView& view,
                         const ScenePictureOptions& options = {});

}  // namespace pelmot::picture::sim
