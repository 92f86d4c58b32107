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
// convert decides. A piece that reads as a number that is not finite
// ("nan", "inf", "1e999") makes the whole word absent: no screen point lies
// there, so it is neither used nor skipped.
std::optional<std::vector<double>> numbers(std::string_view text,
                                           std::size_t count);

// A handle per comma-separated piece of the bundle word, empty pieces
// dropped, in order; a bundle named again is left out, so that each app is
// read once, at its first position. Launches nothing. Never fails: a word
// of only commas gives an empty list.
Apps apps(platform::Platform& platform, std::string_view text);

// The frame form of `numbers` as a rectangle, standardized (a negative size
// is the area written from the other corner), or absent.
std::optional<platform::Rect> windowRect(std::string_view text);

// The point form of `numbers` as a point, or absent.
std::optional<platform::Point> pointWord(std::string_view text);

// True when a piece of the word reads as a number that is not finite: such
// a word is refused even where a malformed one would only be ignored.
bool holdsNonFinite(std::string_view text);

}  // namespace pelmot::screen
