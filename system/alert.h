#pragma once

#include <string>

#include "command/arguments.h"
#include "command/command.h"

// The system alert of the home-screen process: `read [bundles]` and
// `tap <n> <label>`.
namespace pelmot::system {

command::Reply read(command::CommandContext& context,
                    const command::Arguments& arguments);
command::Reply tap(command::CommandContext& context,
                   const command::Arguments& arguments);

}  // namespace pelmot::system
