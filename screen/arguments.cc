#include "screen/arguments.h"

#include <cmath>
#include <set>
#include <string>

#include "command/words.h"
#include "platform/text.h"

namespace pelmot::screen {

std::optional<std::vector<double>> numbers(std::string_view text,
                                           std::size_t count) {
  std::vector<double> values;
  for (const std::string& piece : command::splitAtCommas(text)) {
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

Apps apps(platform::Platform& platform, std::string_view text) {
  Apps handles;
  // Reading an app twice shows nothing new and can cost a slow app's
  // snapshot each time.
  std::set<std::string> named;
  for (std::string& bundle : command::splitAtCommas(text)) {
    if (!named.insert(bundle).second) continue;
    handles.push_back(platform.application(bundle));
  }
  return handles;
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
  for (const std::string& piece : command::splitAtCommas(text)) {
    std::optional<double> value = platform::parseDouble(piece);
    if (value && !std::isfinite(*value)) return true;
  }
  return false;
}

}  // namespace pelmot::screen
