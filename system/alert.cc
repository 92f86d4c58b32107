#include "system/alert.h"

namespace pelmot::system {

// Placeholder bodies until the system-window commands are built.
platform::Reply read(platform::CommandContext&, const std::string&) {
  return {{"ok", false}, {"error", "not built yet"}};
}
platform::Reply tap(platform::CommandContext&, const std::string&) {
  return {{"ok", false}, {"error", "not built yet"}};
}

}  // namespace pelmot::system
