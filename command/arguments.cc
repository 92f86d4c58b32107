/*
 * Turns a command line into typed arguments and hands them to the code that carries the command
 * out. The row drives it all: it says which kinds of argument the command takes, in what order and
 * how many, and the parsed values are kept in that same order. Callers then ask by kind, not by
 * position, and an argument left out reads as an empty or zero value. A line that doesn't fit its
 * row gets a usage reply and the body isn't run.
 */
#include "command/arguments.h"

#include <utility>

#include "command/words.h"

namespace pelmot::command {

namespace {

// The accessors return references, so the fallback for an absent argument has to outlive the call.
const std::string kNone;
const std::vector<std::string> kNoBundles;

}  // namespace

// Keeps a pointer to the row, which must therefore outlive this object.
Arguments::Arguments(const CommandRow& row, std::vector<Value> values)
    : row_(&row), values_(std::move(values)) {
  // Pads omitted trailing arguments, so that every index into the row's arguments is also valid in
  // values_.
  values_.resize(row.arguments.size());
}

const Value& Arguments::of(Kind kind, std::size_t which) const {
  static const Value absent;
  for (std::size_t k = 0; k < row_->arguments.size(); ++k) {
    if (row_->arguments[k].kind != kind) continue;
    // Counts down over arguments of this kind only: for kinds point, distance, distance, which = 1
    // passes the first distance and returns values_[2].
    if (which-- == 0) return values_[k];
  }
  return absent;
}

const std::string& Arguments::bundle() const {
  const auto* value = std::get_if<std::string>(&of(Kind::kBundle));
  return value != nullptr ? *value : kNone;
}

const std::string& Arguments::label() const {
  const auto* value = std::get_if<std::string>(&of(Kind::kLabel));
  return value != nullptr ? *value : kNone;
}

const std::string& Arguments::text() const {
  const auto* value = std::get_if<std::string>(&of(Kind::kText));
  return value != nullptr ? *value : kNone;
}

// Looks at the first argument of the kind only. It tells an omitted index from a given 0, which
// index() can't.
bool Arguments::given(Kind kind) const {
  return !std::holds_alternative<std::monostate>(of(kind));
}

const std::vector<std::string>& Arguments::bundles() const {
  const auto* value =
      std::get_if<std::vector<std::string>>(&of(Kind::kBundles));
  return value != nullptr ? *value : kNoBundles;
}

platform::Rect Arguments::window() const {
  const auto* value = std::get_if<platform::Rect>(&of(Kind::kWindow));
  return value != nullptr ? *value : platform::Rect{};
}

std::int64_t Arguments::index() const {
  const auto* value = std::get_if<std::int64_t>(&of(Kind::kIndex));
  return value != nullptr ? *value : 0;
}

double Arguments::distance(std::size_t which) const {
  const auto* value = std::get_if<double>(&of(Kind::kDistance, which));
  return value != nullptr ? *value : 0;
}

std::optional<platform::Point> Arguments::point() const {
  const auto* value = std::get_if<platform::Point>(&of(Kind::kPoint));
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<Arguments> parse(const CommandRow& row, std::string_view line) {
  const std::size_t most = row.mostArguments();
  // A row whose last argument is the rest of the line cuts no more words
  // than it has arguments, so that the rest keeps its spaces.
  const std::vector<std::string> words = row.trailing == Trailing::kRest
                                             ? splitAtSpaces(line, most + 1)
                                             : splitAtSpaces(line);
  // The first word is the command itself, so "word a b" gives 2.
  const std::size_t given = words.empty() ? 0 : words.size() - 1;
  if (given < row.fewestArguments()) return std::nullopt;
  if (given > most && row.trailing != Trailing::kIgnored) return std::nullopt;
  std::vector<Value> values;
  values.reserve(most);
  for (std::size_t k = 0; k < most && k < given; ++k) {
    const Argument& argument = row.arguments[k];
    std::optional<Value> value =
        readWord(argument.kind, argument.refusal, words[k + 1]);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return Arguments(row, std::move(values));
}

Reply answer(CommandContext& context, const CommandRow& row,
             std::string_view line, const Body& body) {
  const std::optional<Arguments> arguments = parse(row, line);
  if (!arguments) return usage(row.word);
  return body(context, *arguments);
}

Reply answer(CommandContext& context, std::string_view line, const Body& body) {
  const std::vector<std::string> words = splitAtSpaces(line, 2);
  const CommandRow* row = words.empty() ? nullptr : protocolRow(words.front());
  if (row == nullptr) return failure("unknown command");
  return answer(context, *row, line, body);
}

}  // namespace pelmot::command
