#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/kinds.h"

// The protocol's facts, said once: every command word with its arguments
// and the kind of each (which says how it is read and whether it travels
// percent-encoded), its time limit, whether its handoff
// keeps progress marks, and how its give-up reply is worded. The runner
// attaches the bodies to these rows; the bodies take their usage from them;
// the client derives its words, synopses, word counts and encoding from
// them; the manual pages, completion, tests and fuzzers read them too.
namespace pelmot::command {

// How the runner answers a word.
enum class Handling {
  kPing,  // at once, by the connection worker
  kJob,   // by a body on the serving thread, within the row's limit
  kQuit,  // at once: serving ends at the loop's next turn
};

// The sentence of a job's give-up reply.
enum class GiveUpWording {
  kNone,          // answered at once; never gives up
  kMayStillLand,  // an action: "the tap did not finish ...; it may still land"
  kReadAgain,     // a reading: "the app did not answer ...; read again"
};

// One argument word after the command word.
struct Argument {
  std::string_view name;  // as the synopsis shows it, e.g. "x,y,w,h"
  Kind kind = Kind::kBundle;
  std::string_view help;  // one line for the client's help and manual page
  bool optional = false;  // may be left out; only the last ones are
  Refusal refusal = Refusal::kMalformed;

  // A label or text: sent percent-encoded.
  bool encoded() const { return encodedKind(kind); }
};

// How a row's line is cut into its argument words.
enum class Trailing {
  kNone,     // one word per argument; any other count is refused
  kRest,     // the last argument is the rest of the line, spaces and all
  kIgnored,  // words past the last argument are not read
};

// One command word of the protocol.
struct CommandRow {
  std::string_view word;
  Handling handling = Handling::kJob;
  std::vector<Argument> arguments;
  Trailing trailing = Trailing::kNone;
  double limit = 0;  // seconds, for kJob rows
  bool marks = false;
  GiveUpWording giveUp = GiveUpWording::kNone;
  std::string_view summary;  // what the command does, one line
  std::string_view replies;  // the reply keys beyond "ok" and "ms", one line
  // Those keys alone, each named in `replies`, in its order.
  std::vector<std::string_view> replyKeys;

  // "tap-app <bundle> <x,y,w,h> <n> <label> [<x,y>]": the wrong-arguments
  // reply's "error" of the row's body, and the client's synopsis.
  std::string synopsis() const;
  // The fewest and most argument words after the command word.
  std::size_t fewestArguments() const;
  std::size_t mostArguments() const;
  // The position (after the command word) of the row's first argument of
  // `kind`, or absent when it takes none.
  std::optional<std::size_t> position(Kind kind) const;
};

// Every command word, in the order the runner tests them.
const std::vector<CommandRow>& protocol();

// The row of `word`, or null when the protocol has no such word.
const CommandRow* protocolRow(std::string_view word);

// The wrong-arguments reply of `word`'s body: "ok" false, its synopsis as
// the "error". `word` must be a word of the protocol.
Reply usage(std::string_view word);

// The command line a client sends for `row` with `arguments` (the words
// after the command word, as the user typed them): the word, then each
// argument, those the row marks as encoded percent-encoded, joined by
// spaces. Arguments past the row's last are sent unchanged.
std::string encodedLine(const CommandRow& row,
                        const std::vector<std::string>& arguments);

// The table as data for client writers: {"version": `version`,
// "commands": [{"word", "limit_s", "arguments": [{"name", "kind",
// "optional", "encoded"}, ...], "replies"}, ...]}, the rows in their order;
// "replies" lists the reply keys beyond "ok" and "ms".
nlohmann::ordered_json protocolTable(std::string_view version);

// The sentence a client refuses `arguments` (the words after the command
// word, as the user typed them) with before sending them for `row`: the
// first window, point, index or distance word that does not read as its
// kind, named with what it got, e.g. "read-app's <x,y,w,h> must be four
// numbers x,y,w,h, got '0,0,390'". Absent when each does (bundles, labels
// and texts are the runner's to judge). A point `row` would let go as no
// point is refused too: it cannot be what the user meant.
std::optional<std::string> refusedArgument(
    const CommandRow& row, const std::vector<std::string>& arguments);

// The give-up sentence of a job of `word` (worded as `wording`) after
// `seconds` (whole seconds, as the message shows them).
std::string giveUpSentence(GiveUpWording wording, std::string_view word,
                           long long seconds);

}  // namespace pelmot::command
