#pragma once

#include <string>

#include "command/arguments.h"
#include "command/command.h"

// `read-app <bundle> <x,y,w,h>`: the visible buttons, fields, texts and
// links of the named apps, the web page's title, and how many of the
// elements lie inside web pages.
namespace pelmot::screen {

command::Reply readApp(command::CommandContext& context,
                       const command::Arguments& arguments);

}  // namespace pelmot::screen
