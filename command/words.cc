#include "command/words.h"

#include <limits>

namespace pelmot::command {

std::vector<std::string> splitAtSpaces(std::string_view line,
                                       std::size_t maxPieces) {
  std::vector<std::string> pieces;
  if (maxPieces == 0) maxPieces = 1;
  std::size_t start = 0;
  // Only pieces that are kept count towards the limit, so runs of spaces
  // before the last piece vanish while the last piece keeps its own.
  for (std::size_t i = 0; i < line.size() && pieces.size() + 1 < maxPieces;
       ++i) {
    if (line[i] != ' ') continue;
    if (i > start) pieces.emplace_back(line.substr(start, i - start));
    start = i + 1;
  }
  if (start < line.size()) pieces.emplace_back(line.substr(start));
  return pieces;
}

std::vector<std::string> splitAtSpaces(std::string_view line) {
  return splitAtSpaces(line, std::numeric_limits<std::size_t>::max());
}

std::vector<std::string> splitAtCommas(std::string_view word) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find(',', start);
    if (end == std::string_view::npos) end = word.size();
    if (end > start) pieces.emplace_back(word.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace pelmot::command
