#include "system/window_button.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pelmot::system {

command::Reply tapButton(command::CommandContext& context,
                         platform::Element& window, std::int64_t n,
                         const std::string& label) {
  std::shared_ptr<platform::Query> matches =
      window.descendantsMatchingType(platform::ElementType::kButton)
          ->matchingLabel(label);
  if (n < 0 || static_cast<std::uint64_t>(n) >= matches->count()) {
    return command::failure("no button '" + label + "'");
  }
  // Counting read the window, which may have taken long: a job past its
  // limit or a runner that is quitting taps nothing after that.
  if (context.stopping()) return command::stopped();
  // The element tap records an issue instead of tapping when the button
  // cannot be hit there (a hidden window, one under another): that tap did
  // not happen, and the reply says so.
  context.issue().reset();
  matches->elementBoundByIndex(static_cast<std::size_t>(n))->tap();
  std::optional<std::string> issue = std::move(context.issue());
  context.issue().reset();
  if (issue) {
    return command::failure("the button '" + label + "' could not be tapped (" +
                            *issue + ")");
  }
  return {{"ok", true}, {"tapped", label}};
}

}  // namespace pelmot::system
