#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The argument words of the app commands: the bundle word, the window
// rectangle "x,y,w,h" and the point "x,y". Pure; nothing here touches the
// screen.
namespace pelmot::screen {

// The ordered app list of a bundle word; position 0 is the app a command
// is about.
using Apps = std::vector<std::shared_ptr<platform::Application>>;

// Exactly `count` numbers from a comma-separated word, in the order
// written, or absent. Empty pieces are dropped and pieces that are not
// wholly one C-locale number are skipped; only the count of those that
// convert decides.
std::optional<std::vector<double>> numbers(std::string_view text,
                                           std::size_t count);

// A handle per comma-separated piece of the bundle word, empty pieces
// dropped, in order, duplicates kept; launches nothing. Never fails: a word
// of only commas gives an empty list.
Apps apps(platform::Platform& platform, std::string_view text);

// The frame form of `numbers` as a rectangle, or absent.
std::optional<platform::Rect> windowRect(std::string_view text);

}  // namespace pelmot::screen
