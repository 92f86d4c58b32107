#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "command/command.h"
#include "platform/platform.h"
#include "screen/arguments.h"

// The apps a reading of the screen covers, one fresh snapshot each.
namespace pelmot::screen {

// What a reading does on the command's context as it goes: the progress
// marks it leaves, each beginning with `prefix` ("elements", "keyboard"),
// and whether it ends before each app after the first once the job is to
// stop.
struct AppMarks {
  command::CommandContext& context;
  std::string_view prefix;
  bool stopsBetweenApps = false;
};

// Takes a snapshot of each app in list order and hands it to
// `read(position, snapshot)`, until `read` returns false. The first app is
// the one the command is about and is read whatever its state; the others
// only while they are in the foreground. An app whose snapshot fails (or a
// null handle) is passed over. With `marks`, leaves "{prefix} app{i}
// skipped {state}", "... snapshot", "... nil" (the snapshot failed) and
// "... read". Main thread only, inside a job.
void eachAppSnapshot(
    const Apps& apps, const AppMarks* marks,
    const std::function<bool(std::size_t, const platform::Snapshot&)>& read);

}  // namespace pelmot::screen
