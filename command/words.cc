#include "command/words.h"

#include <cmath>
#include <limits>

#include "platform/text.h"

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

std::optional<std::vector<double>> numbers(std::string_view text,
                                           std::size_t count) {
  std::vector<double> values;
  for (const std::string& piece : splitAtCommas(text)) {
    // A piece that is not a number costs nothing by itself; only the count
    // of those that are decides whether the word is usable.
    if (std::optional<double> value = platform::parseDouble(piece)) {
      if (!std::isfinite(*value)) return std::nullopt;
      values.push_back(*value);
    }
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

std::optional<platform::Rect> windowRect(std::string_view text) {
  std::optional<std::vector<double>> values = numbers(text, 4);
  if (!values) return std::nullopt;
  return platform::Rect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]}
      .standardized();
}

std::optional<platform::Point> pointWord(std::string_view text) {
  std::optional<std::vector<double>> values = numbers(text, 2);
  if (!values) return std::nullopt;
  return platform::Point{(*values)[0], (*values)[1]};
}

bool holdsNonFinite(std::string_view text) {
  for (const std::string& piece : splitAtCommas(text)) {
    std::optional<double> value = platform::parseDouble(piece);
    if (value && !std::isfinite(*value)) return true;
  }
  return false;
}

}  // namespace pelmot::command
