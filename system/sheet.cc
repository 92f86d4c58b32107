#include "system/sheet.h"

namespace pelmot::system {

// Placeholder bodies until the sheet commands are built.
std::shared_ptr<platform::Element> sheet(platform::Platform&,
                                         const std::string&) {
  return nullptr;
}
platform::Reply readSheet(platform::CommandContext&, const std::string&) {
  return {{"ok", false}, {"error", "not built yet"}};
}
platform::Reply tapSheet(platform::CommandContext&, const std::string&) {
  return {{"ok", false}, {"error", "not built yet"}};
}

}  // namespace pelmot::system
