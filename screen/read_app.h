#pragma once

#include <string>

#include "command/command.h"

// `read-app <bundle> <x,y,w,h>`: the visible buttons, fields, texts and
// links of the named apps, the web page's title, and how many of the
// elements lie inside web pages.
namespace pelmot::screen {

command::Reply readApp(command::CommandContext& context,
                       const std::string& line);

}  // namespace pelmot::screen
