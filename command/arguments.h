#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/kinds.h"
#include "command/protocol.h"
#include "platform/geometry.h"

// The one parser of a command line: the line cut into its argument words
// as its protocol row says, each word read as its argument's kind. Bodies
// get the typed values and read no word themselves.
namespace pelmot::command {

// The typed arguments of one command line. Each accessor takes the row's
// first argument of its kind (`distance` the `which`-th); asking for a kind
// the row does not take is a mistake of the caller's.
class Arguments {
 public:
  Arguments(const CommandRow& row, std::vector<Value> values);

  const CommandRow& row() const { return *row_; }

  // A kBundle, kLabel or kText argument; empty when left out.
  const std::string& bundle() const;
  const std::string& label() const;
  const std::string& text() const;
  // Whether the row's first argument of `kind` was given (and read).
  bool given(Kind kind) const;
  // The kBundles argument, in the order written, empty pieces dropped.
  const std::vector<std::string>& bundles() const;
  platform::Rect window() const;
  std::int64_t index() const;
  double distance(std::size_t which) const;
  // The kPoint argument, absent when left out.
  std::optional<platform::Point> point() const;

 private:
  const Value& of(Kind kind, std::size_t which = 0) const;

  const CommandRow* row_;
  std::vector<Value> values_;  // one per argument of the row
};

// The typed arguments of `line` (the whole trimmed line, its command word
// first) for `row`, or absent when the line is not a use of the row: too
// few or too many words, or a word its argument's kind refuses.
std::optional<Arguments> parse(const CommandRow& row, std::string_view line);

// A command body: the runner as context and the line's typed arguments.
using Body = std::function<Reply(CommandContext&, const Arguments& arguments)>;

// What `body` answers to `line` for `row`: the row's usage reply when the
// line does not parse, else the body's reply.
Reply answer(CommandContext& context, const CommandRow& row,
             std::string_view line, const Body& body);

// The same for the row of the line's first word, which must be a word of
// the protocol.
Reply answer(CommandContext& context, std::string_view line, const Body& body);

}  // namespace pelmot::command
