#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"

// What kind of value each argument word of a command is, how such a word is
// read, and how its shape is said to a user. The one parser of a command
// line (command/arguments.h) reads every word through `readWord`; the
// client checks the shapes it can before it sends. Pure.
namespace pelmot::command {

enum class Kind {
  kBundle,    // one bundle id, the word whole
  kBundles,   // a comma list of bundle ids, empty pieces dropped
  kWindow,    // the window rectangle "x,y,w,h", standardized
  kIndex,     // a decimal 64-bit integer, counted from 0
  kLabel,     // a label, percent-decoded
  kText,      // a text to type, percent-decoded
  kDistance,  // a distance in screen points: one finite number
  kPoint,     // a screen point "x,y"
};

// What a word that does not read as its kind does to the command.
enum class Refusal {
  kMalformed,      // the word is refused (the command answers its usage)
  kOnlyNonFinite,  // it counts as left out; only a number that is not
                   // finite ("nan", "inf", "1e999") is refused
  kEmptyToo,       // as kMalformed, and a list that names nothing is too
};

// The value of one argument: absent when the argument was left out (or is
// let go as kOnlyNonFinite allows), else the one its kind reads.
using Value =
    std::variant<std::monostate, std::string, std::vector<std::string>,
                 platform::Rect, std::int64_t, double, platform::Point>;

// The kind's name in the printed protocol table: "bundle", "bundles",
// "window", "index", "label", "text", "distance", "point".
std::string_view kindName(Kind kind);

// What a word of the kind must be, to end "... must be ..." in the sentence
// that refuses one: "four numbers x,y,w,h".
std::string_view kindShape(Kind kind);

// Labels and texts travel percent-encoded.
bool encodedKind(Kind kind);

// The value `word` reads as when it is of `kind`, or absent when `refusal`
// refuses it.
std::optional<Value> readWord(Kind kind, Refusal refusal,
                              std::string_view word);

}  // namespace pelmot::command
