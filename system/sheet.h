#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "command/arguments.h"
#include "command/command.h"
#include "system/not_now.h"

// The sheet shown inside an app: `read-sheet <bundle>` and
// `tap-sheet <bundle> <n> <label>`.
namespace pelmot::system {

// The last existing sheet of the app, or null when it shows none.
std::shared_ptr<platform::Element> sheet(platform::Platform& platform,
                                         const std::string& bundle);

// Gives the set of not-now titles in canonical form; called at most once
// per read, and only when the sheet has a button label to check.
using NotNowTitles = std::function<const std::set<std::string>&()>;

// `read-sheet <bundle>`: the sheet's description, with "not_now" naming the
// first button whose label is one of the titles. `readSheet` takes them
// from the runner's set of titles; `readSheetWith` from `titles`.
command::Reply readSheet(command::CommandContext& context,
                         const command::Arguments& arguments,
                         NotNowTitleSet& titles);
command::Reply readSheetWith(command::CommandContext& context,
                             const command::Arguments& arguments,
                             const NotNowTitles& titles);

// `tap-sheet <bundle> <n> <label>`: taps the n-th button of the sheet whose
// label equals the percent-decoded label.
command::Reply tapSheet(command::CommandContext& context,
                        const command::Arguments& arguments);

}  // namespace pelmot::system
