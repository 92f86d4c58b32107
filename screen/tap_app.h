#pragma once

#include <string>

#include "command/arguments.h"
#include "command/command.h"

// `tap-app <bundle> <x,y,w,h> <n> <label> [<x,y>]`: taps the n-th listed
// element of that label (texts aside), or the fallback point when there is
// none, at a screen point through the first app.
namespace pelmot::screen {

command::Reply tapApp(command::CommandContext& context,
                      const command::Arguments& arguments);

}  // namespace pelmot::screen
