#include "screen/tap_app.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "command/protocol.h"
#include "platform/screen_point.h"
#include "platform/text.h"
#include "screen/arguments.h"
#include "screen/elements.h"

namespace pelmot::screen {

command::Reply tapApp(command::CommandContext& context,
                      const command::Arguments& arguments) {
  const std::string& label = arguments.label();
  const std::int64_t n = arguments.index();
  const Apps handles = apps(context.platform(), arguments.bundles());
  // A sixth word that is not a point counts as no fallback point (the
  // protocol row lets it go); words after it are not read.
  const std::optional<platform::Point> fallback = arguments.point();

  const std::optional<Elements> found =
      appElements(context, handles, arguments.window());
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
        !platform::canonicallyEqual(record.label, label)) {
      continue;
    }
    if (index++ == n) {
      target = platform::Point{record.frame.midX(), record.frame.midY()};
      break;
    }
  }
  const char* via = "label";
  if (!target && fallback) {
    target = fallback;
    via = "frame";
  }
  if (!target) return command::failure("no element '" + label + "'");

  platform::tapScreenPoint(*handles.front(), *target);
  return {{"ok", true}, {"tapped", label}, {"via", via}};
}

}  // namespace pelmot::screen
