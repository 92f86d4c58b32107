#pragma once

#include <string>

#include "command/command.h"

// The system alert of the home-screen process: `read [bundles]` and
// `tap <n> <label>`.
namespace pelmot::system {

command::Reply read(command::CommandContext& context, const std::string& line);
command::Reply tap(command::CommandContext& context, const std::string& line);

}  // namespace pelmot::system
