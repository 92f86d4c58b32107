#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// The bundle list of the app commands (read by the command line's parser,
// command/arguments.h), as handles. Nothing here touches the screen.
namespace pelmot::screen {

// The ordered app list of a bundle word; position 0 is the app a command
// is about.
using Apps = std::vector<std::shared_ptr<platform::Application>>;

// A handle per bundle of the list, in order; a bundle named again is left
// out, so that each app is read once, at its first position. Launches
// nothing. Never fails: an empty list gives an empty list.
Apps apps(platform::Platform& platform,
          const std::vector<std::string>& bundles);

}  // namespace pelmot::screen
