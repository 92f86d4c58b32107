#pragma once

#include <string>

#include "platform/command.h"

// The system alert of the home-screen process: `read [bundles]` and
// `tap <n> <label>`.
namespace pelmot::system {

platform::Reply read(platform::CommandContext& context,
                     const std::string& line);
platform::Reply tap(platform::CommandContext& context, const std::string& line);

}  // namespace pelmot::system
