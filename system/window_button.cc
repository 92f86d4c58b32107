#include "system/window_button.h"

#include <memory>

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
  matches->elementBoundByIndex(static_cast<std::size_t>(n))->tap();
  return {{"ok", true}, {"tapped", label}};
}

}  // namespace pelmot::system
