#include "screen/tap_app.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "command/protocol.h"
#include "command/words.h"
#include "platform/screen_point.h"
#include "platform/text.h"
#include "screen/arguments.h"
#include "screen/elements.h"

namespace pelmot::screen {

command::Reply tapApp(command::CommandContext& context,
                      const std::string& line) {
  const std::vector<std::string> words = command::splitAtSpaces(line);
  if (words.size() < 5) return command::usage("tap-app");
  const std::optional<platform::Rect> window = command::windowRect(words[2]);
  if (!window) return command::usage("tap-app");
  const std::optional<std::int64_t> n = platform::parseInt64(words[3]);
  if (!n) return command::usage("tap-app");
  const std::optional<std::string> label =
      platform::removingPercentEncoding(words[4]);
  if (!label) return command::usage("tap-app");

  const Apps handles = apps(context.platform(), words[1]);
  // A sixth word that is not a point counts as no fallback point; words
  // after it are not read. One with a number that is not finite names no
  // place at all and is refused.
  std::optional<platform::Point> fallback;
  if (words.size() >= 6) {
    if (command::holdsNonFinite(words[5])) return command::usage("tap-app");
    fallback = command::pointWord(words[5]);
  }

  const std::optional<Elements> found = appElements(context, handles, *window);
  // A job past its limit or a runner that is quitting taps nothing more.
  if (context.stopping()) return command::stopped();
  // No handle at all (a bundle word of only commas) reads nothing, so the
  // tapping app below always exists.
  if (!found || handles.empty() || !handles.front()) {
    return command::failure("the app could not be read");
  }

  // A text is what a button says, not something to tap, so texts neither
  // match nor count towards n.
  std::optional<platform::Point> target;
  std::int64_t index = 0;
  for (const ElementRecord& record : found->elements) {
    if (record.kind == platform::ElementKind::kText ||
        !platform::canonicallyEqual(record.label, *label)) {
      continue;
    }
    if (index++ == *n) {
      target = platform::Point{record.frame.midX(), record.frame.midY()};
      break;
    }
  }
  const char* via = "label";
  if (!target && fallback) {
    target = fallback;
    via = "frame";
  }
  if (!target) return command::failure("no element '" + *label + "'");

  platform::tapScreenPoint(*handles.front(), *target);
  return {{"ok", true}, {"tapped", *label}, {"via", via}};
}

}  // namespace pelmot::screen
