#pragma once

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

}  // namespace pelmot::platform::sim
