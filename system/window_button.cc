#include "system/window_button.h"

#include <memory>

namespace pelmot::system {

command::Reply tapButton(platform::Element& window, std::int64_t n,
                         const std::string& label) {
  std::shared_ptr<platform::Query> matches =
      window.descendantsMatchingType(platform::ElementType::kButton)
          ->matchingLabel(label);
  if (n < 0 || static_cast<std::uint64_t>(n) >= matches->count()) {
    return command::failure("no button '" + label + "'");
  }
  matches->elementBoundByIndex(static_cast<std::size_t>(n))->tap();
  return {{"ok", true}, {"tapped", label}};
}

}  // namespace pelmot::system
