#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cutting a command line into its argument words, and a word into its
// comma-separated pieces.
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

}  // namespace pelmot::command
