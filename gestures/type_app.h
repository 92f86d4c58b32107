#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "command/arguments.h"
#include "command/command.h"
#include "platform/geometry.h"
#include "platform/platform.h"
#include "screen/arguments.h"

// The type-app command: finds a text field of an app by its label, taps
// it, waits until it has the keyboard focus, deletes what it holds, types
// the text and puts the keyboard away. The text itself never appears in a
// reply or a mark: issue texts that quote it show "…" instead.
namespace pelmot::gestures {

// "type-app <bundle> <x,y,w,h> <n> <label> [<text>]", label and text
// percent-encoded; without a text the field is only focused and cleared.
// On success "typed" (the label), "cleared" (the characters it held),
// "keyboard" ("up" or "down") and "holds" (the characters it holds after
// typing besides its placeholder, a secure field's bullets counted; absent
// when the field is no longer listed then); otherwise the usage, "the app could
// not be read", "no field '{label}'", or what went wrong with the focus, the
// clearing or the typing. Leaves progress marks from its first step on.
command::Reply typeApp(command::CommandContext& context,
                       const command::Arguments& arguments);

// The n-th visible field (from 0, in element-list order) labelled `label`.
struct FoundField {
  platform::Point at;   // the middle of its frame
  platform::Point end;  // near its right end, where a tap puts the caret last
  std::shared_ptr<platform::Application> app;  // the app that shows it
  std::size_t held = 0;  // characters it holds besides its placeholder
};
struct Unreadable {};  // no app could be read
struct NoMatch {};     // no such field
using FieldLocation = std::variant<Unreadable, NoMatch, FoundField>;

FieldLocation field(command::CommandContext& context, const screen::Apps& apps,
                    const platform::Rect& window, std::int64_t n,
                    const std::string& label);

// An issue description as a message may quote it: each copy of the typed
// `text` (when not empty) replaced by "…", then cut to its first 200
// user-perceived characters.
std::string masked(const std::string& description, const std::string& text);

}  // namespace pelmot::gestures
