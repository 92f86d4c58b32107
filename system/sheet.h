#pragma once

#include <memory>
#include <string>

#include "platform/command.h"

// The sheet shown inside an app: `read-sheet <bundle>` and
// `tap-sheet <bundle> <n> <label>`.
namespace pelmot::system {

// The last existing sheet of the app, or null when it shows none.
std::shared_ptr<platform::Element> sheet(platform::Platform& platform,
                                         const std::string& bundle);

platform::Reply readSheet(platform::CommandContext& context,
                          const std::string& line);
platform::Reply tapSheet(platform::CommandContext& context,
                         const std::string& line);

}  // namespace pelmot::system
