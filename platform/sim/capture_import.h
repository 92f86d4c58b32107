#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

// Scenes made from captured hierarchies of real screens (the XML page-source
// form), so that host tools can be tried against the screens of the apps
// they drive.
namespace pelmot::platform::sim {

struct Capture {
  std::string name;   // stands for the file in messages
  std::string bytes;  // the page source as saved
};

struct ImportedScene {
  std::string text;  // the scene file, JSON ending in a line break
  // One line each, naming the capture: what was imported other than as
  // captured (an unknown type taken as "other", a bundle made unique).
  std::vector<std::string> warnings;
};

// One app per capture, in z-order (the last lies over the others). An
// app's bundle is its application's `bundleId`, else the next of
// `bundles`, else one made from the application's name. On success the
// scene loads as it is; on failure the message is one line, "NAME: why",
// for input that is not such a capture.
Result<ImportedScene> importCaptures(const std::vector<Capture>& captures,
                                     const std::vector<std::string>& bundles);

// Reads a capture a flow names, by its path relative to the flow file: the
// capture (named as messages should name it), or an Error saying why it
// cannot be had.
using CaptureReader = std::function<Result<Capture>(const std::string&)>;

// A scene of one app whose screens are the captures of a flow file (its
// text, `name` standing for it in messages) and whose taps between them
// are "go" actions: {"bundle"?, "first", "screens": {NAME: CAPTURE},
// "taps": [{"on", "node", "go", "delay"?, "fresh"?}]}. The first screen is
// the app's "main". A tap's node is the first in walk order whose
// identifier is "node", else whose label is canonically equal to it. On
// failure the message is one line, "NAME: /json/path: why" where a value of
// the flow is wrong (a node no capture has, a capture of another app, a
// screen no tap reaches from the first).
Result<ImportedScene> importFlow(const std::string& text,
                                 const std::string& name,
                                 const CaptureReader& read);

}  // namespace pelmot::platform::sim
