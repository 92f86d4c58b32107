#pragma once

#include <functional>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/protocol.h"
#include "runner/settings.h"

// The commands the runner serves, by word: the protocol's rows with their
// bodies attached, the one place of the runner that names the feature
// folders.
namespace pelmot::runner {

// How a command word is answered: the protocol row's handling.
using Handler = command::Handling;

// A command body as the runner calls it: the runner as context and the
// whole trimmed line, which the protocol's parser reads for the feature's
// body (command::answer).
using Body = std::function<command::Reply(command::CommandContext&,
                                          const std::string& line)>;

// One row of the command table. A kJob row without a body is not served:
// its word answers "unknown command" until a body is filled in.
struct Command {
  std::string word;
  Handler handler = Handler::kJob;
  double limit = 0;    // seconds, for kJob rows
  Body body;           // for kJob rows; the job name is the word
  bool marks = false;  // wraps the handoff in a fresh progress-mark list
  // How the give-up reply of a kJob row is worded.
  command::GiveUpWording giveUp = command::GiveUpWording::kReadAgain;
};

// The command table for a runner with `settings`: one row for each row of
// `command::protocol()`, in its order, with its word, handling, limit,
// marks and give-up wording, and the body of its word. The sheet rows
// share one set of not-now titles, read under the settings' system root
// when first needed.
std::vector<Command> commandTable(const Settings& settings);

}  // namespace pelmot::runner
