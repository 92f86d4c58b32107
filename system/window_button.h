#pragma once

#include <cstdint>
#include <string>

#include "command/command.h"
#include "platform/platform.h"

// What the alert and sheet taps share.
namespace pelmot::system {

// Taps the `n`-th (from 0) button of `window` whose label is exactly
// `label`: "ok" true with "tapped", or "no button '<label>'" when n is
// negative or there are not that many such buttons, or "the button
// '<label>' could not be tapped (<issue>)" when the tap recorded an issue
// (the button could not be hit, say) and so did not happen. A job that is to
// stop by the time the buttons are counted taps nothing and gets the stopped
// reply.
command::Reply tapButton(command::CommandContext& context,
                         platform::Element& window, std::int64_t n,
                         const std::string& label);

}  // namespace pelmot::system
