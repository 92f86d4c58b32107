#include "screen/arguments.h"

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
      values.push_back(*value);
    }
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

Apps apps(platform::Platform& platform, std::string_view text) {
  Apps handles;
  for (const std::string& bundle : command::splitAtCommas(text)) {
    handles.push_back(platform.application(bundle));
  }
  return handles;
}

std::optional<platform::Rect> windowRect(std::string_view text) {
  std::optional<std::vector<double>> values = numbers(text, 4);
  if (!values) return std::nullopt;
  return platform::Rect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

}  // namespace pelmot::screen
