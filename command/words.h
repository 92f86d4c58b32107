#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"

// Cutting a command line into its argument words, a word into its
// comma-separated pieces, and reading the number words: the window
// rectangle "x,y,w,h" and the point "x,y". Pure.
namespace pelmot::command {

// Cuts `line` at spaces into at most `maxPieces` pieces (at least 1), empty
// pieces dropped. Once `maxPieces - 1` pieces are cut, the last piece is
// everything after the space that ended the previous one, unchanged: it may
// begin with spaces, and it is dropped only when empty.
std::vector<std::string> splitAtSpaces(std::string_view line,
                                       std::size_t maxPieces);

// Cuts `line` at every space, empty pieces dropped.
std::vector<std::string> splitAtSpaces(std::string_view line);

// Cuts a word at every comma, empty pieces dropped, the rest unchanged and in
// order: "A,,B" gives A and B, "," gives nothing. Bundle words are read so.
std::vector<std::string> splitAtCommas(std::string_view word);

// Exactly `count` numbers from a comma-separated word, in the order
// written, or absent. Empty pieces are dropped and pieces that are not
// wholly one C-locale number are skipped; only the count of those that
// convert decides. A piece that reads as a number that is not finite
// ("nan", "inf", "1e999") makes the whole word absent: no screen point lies
// there, so it is neither used nor skipped.
std::optional<std::vector<double>> numbers(std::string_view text,
                                           std::size_t count);

// The frame form of `numbers` as a rectangle, standardized (a negative size
// is the area written from the other corner), or absent.
std::optional<platform::Rect> windowRect(std::string_view text);

// The point form of `numbers` as a point, or absent.
std::optional<platform::Point> pointWord(std::string_view text);

// True when a piece of the word reads as a number that is not finite: such
// a word is refused even where a malformed one would only be ignored.
bool holdsNonFinite(std::string_view text);

}  // namespace pelmot::command
