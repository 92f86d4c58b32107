#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The bundle word of the app commands, as handles (the window and point
// words are read in command/words.h). Nothing here touches the screen.
namespace pelmot::screen {

// The ordered app list of a bundle word; position 0 is the app a command
// is about.
using Apps = std::vector<std::shared_ptr<platform::Application>>;

// A handle per comma-separated piece of the bundle word, empty pieces
// dropped, in order; a bundle named again is left out, so that each app is
// read once, at its first position. Launches nothing. Never fails: a word
// of only commas gives an empty list.
Apps apps(platform::Platform& platform, std::string_view text);

}  // namespace pelmot::screen
