#pragma once

#include "command/command.h"
#include "screen/arguments.h"

// Putting the on-screen keyboard away once typing is done.
namespace pelmot::gestures {

// Taps the right-hand button of the accessory bar over the keyboard of the
// first app in `apps` that shows one (the others only in the foreground),
// at most three times and at least 1.5 s apart, polling every 0.25 s for up
// to 6 s. True when a keyboard is still showing at the end, false when none
// is (it went away, or none showed within 2 s). Leaves a progress mark for
// every snapshot and tap; waits on the context's platform clock. Returns
// at its next poll once the context says to stop.
bool keyboardDown(command::CommandContext& context, const screen::Apps& apps);

}  // namespace pelmot::gestures
