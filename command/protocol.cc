#include "command/protocol.h"

#include "command/timing.h"
#include "platform/text.h"

namespace pelmot::command {

namespace {

// The argument words several commands share.
constexpr Argument kApps{
    "bundle", Kind::kBundles,
    "the app's bundle id; a comma list names apps over it"};
// The apps of a command that needs one at least to act in.
constexpr Argument kSomeApps{
    "bundle", Kind::kBundles,
    "the app's bundle id; a comma list names apps over it", false,
    Refusal::kEmptyToo};
// One app's bundle id, taken whole.
constexpr Argument kBundle{"bundle", Kind::kBundle, "the app's bundle id"};
constexpr Argument kWindow{"x,y,w,h", Kind::kWindow,
                           "the window rectangle in screen points"};
constexpr Argument kIndex{"n", Kind::kIndex,
                          "which of the matches, counted from 0"};
constexpr Argument kLabel{"label", Kind::kLabel,
                          "the label, as a read showed it"};

using H = Handling;
using W = GiveUpWording;

// The rows of the system's windows: the home screen's alert and an app's
// sheet.
std::vector<CommandRow> systemWindowRows() {
  return {
      {"read",
       H::kJob,
       {{"bundle", Kind::kBundles, "apps whose run states to add (comma list)",
         true}},
       Trailing::kRest,
       READ_S,
       false,
       W::kReadAgain,
       "describe the home screen's system alert",
       "alert (null when none); states with a bundle word",
       {"alert", "states"}},
      {"tap",
       H::kJob,
       {{"n", Kind::kIndex, "which button of that label, counted from 0"},
        kLabel},
       Trailing::kRest,
       TAP_S,
       false,
       W::kMayStillLand,
       "tap a button of the system alert by its label",
       "tapped",
       {"tapped"}},
      {"read-sheet",
       H::kJob,
       {kBundle},
       Trailing::kNone,
       READ_S,
       false,
       W::kReadAgain,
       "describe the sheet shown inside an app",
       "alert (null when none), with not_now",
       {"alert"}},
      {"tap-sheet",
       H::kJob,
       {kBundle, kIndex, kLabel},
       Trailing::kNone,
       TAP_S,
       false,
       W::kMayStillLand,
       "tap a button of an app's sheet by its label",
       "tapped",
       {"tapped"}},
  };
}

// The rows of an app's own screen: read it, tap, swipe a web page, type.
std::vector<CommandRow> appScreenRows() {
  return {
      {"read-app",
       H::kJob,
       {kApps, kWindow},
       Trailing::kNone,
       READ_S,
       false,
       W::kReadAgain,
       "list what a user can see and act on in an app",
       "elements, web; page when a web page shows its title",
       {"elements", "web", "page"}},
      {"tap-app",
       H::kJob,
       {kApps,
        kWindow,
        kIndex,
        kLabel,
        {"x,y", Kind::kPoint, "a screen point to fall back to", true,
         Refusal::kOnlyNonFinite}},
       Trailing::kIgnored,
       TAP_S,
       false,
       W::kMayStillLand,
       "tap an element of an app by its label, else at the point",
       "tapped, via",
       {"tapped", "via"}},
      {"swipe-app",
       H::kJob,
       {kSomeApps,
        kWindow,
        {"dx", Kind::kDistance, "points to scroll the page across"},
        {"dy", Kind::kDistance, "points to scroll the page down"},
        {"x,y", Kind::kPoint, "a point inside the web page to scroll", true}},
       Trailing::kNone,
       SWIPE_S,
       false,
       W::kMayStillLand,
       "scroll a web page inside an app by a distance",
       "moved, drags; from and to once a drag was made",
       {"moved", "drags", "from", "to"}},
      {"type-app",
       H::kJob,
       {kSomeApps,
        kWindow,
        kIndex,
        kLabel,
        {"text", Kind::kText,
         "what to type; without it the field is only cleared", true}},
       Trailing::kNone,
       TYPE_S,
       true,
       W::kReadAgain,
       "focus a field of an app by its label, clear it and type a text",
       "typed, cleared, keyboard, holds; marks when slow or failed",
       {"typed", "cleared", "keyboard", "holds", "marks"}},
  };
}

// Every row in the order hosts see them: ping first, then the system's
// windows and an app's screen, quit last.
std::vector<CommandRow> rows() {
  std::vector<CommandRow> all = {
      {"ping",
       H::kPing,
       {},
       Trailing::kNone,
       0,
       false,
       W::kNone,
       "say whether the runner serves, and what it is busy with",
       "pid, version; busy and busy_s while a job runs",
       {"pid", "version", "busy", "busy_s"}},
  };
  for (std::vector<CommandRow> group : {systemWindowRows(), appScreenRows()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  all.push_back({"quit",
                 H::kQuit,
                 {},
                 Trailing::kNone,
                 0,
                 false,
                 W::kNone,
                 "end serving",
                 "",
                 {}});
  return all;
}

}  // namespace

// Brackets mark optional words: type-app gives "type-app <bundle> <x,y,w,h> <n> <label> [<text>]",
// while ping, without arguments, is just its word.
std::string CommandRow::synopsis() const {
  std::string text(word);
  for (const Argument& argument : arguments) {
    text += argument.optional ? " [<" : " <";
    text += argument.name;
    text += argument.optional ? ">]" : ">";
  }
  return text;
}

// Counts the required words: 4 for swipe-app, whose point is optional, against 5 from
// mostArguments().
std::size_t CommandRow::fewestArguments() const {
  std::size_t count = 0;
  for (const Argument& argument : arguments) {
    if (!argument.optional) ++count;
  }
  return count;
}

std::size_t CommandRow::mostArguments() const { return arguments.size(); }

std::optional<std::size_t> CommandRow::position(Kind kind) const {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k].kind == kind) return k;
  }
  return std::nullopt;
}

// Built on the first call and never changed afterwards, so references and row pointers into it
// stay valid while the program runs.
const std::vector<CommandRow>& protocol() {
  static const std::vector<CommandRow> table = rows();
  return table;
}

// Matches the whole word exactly, so "tap" never finds "tap-app".
const CommandRow* protocolRow(std::string_view word) {
  for (const CommandRow& row : protocol()) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

// An unknown word comes back alone as the error instead of dereferencing a null row.
Reply usage(std::string_view word) {
  const CommandRow* row = protocolRow(word);
  return failure(row != nullptr ? row->synopsis() : std::string(word));
}

std::string encodedLine(const CommandRow& row,
                        const std::vector<std::string>& arguments) {
  std::string line(row.word);
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    line += ' ';
    const bool encode = k < row.arguments.size() && row.arguments[k].encoded();
    line +=
        encode ? platform::addingPercentEncoding(arguments[k]) : arguments[k];
  }
  return line;
}

nlohmann::ordered_json protocolTable(std::string_view version) {
  using Json = nlohmann::ordered_json;
  Json commands = Json::array();
  for (const CommandRow& row : protocol()) {
    Json arguments = Json::array();
    for (const Argument& argument : row.arguments) {
      arguments.push_back({{"name", argument.name},
                           {"kind", kindName(argument.kind)},
                           {"optional", argument.optional},
                           {"encoded", argument.encoded()}});
    }
    Json replies = Json::array();
    for (std::string_view key : row.replyKeys) replies.push_back(key);
    commands.push_back({{"word", row.word},
                        {"limit_s", row.limit},
                        {"arguments", std::move(arguments)},
                        {"replies", std::move(replies)}});
  }
  return {{"version", version}, {"commands", std::move(commands)}};
}

std::optional<std::string> refusedArgument(
    const CommandRow& row, const std::vector<std::string>& arguments) {
  for (std::size_t k = 0; k < arguments.size() && k < row.arguments.size();
       ++k) {
    const Argument& argument = row.arguments[k];
    switch (argument.kind) {
      case Kind::kWindow:
      case Kind::kPoint:
      case Kind::kIndex:
      case Kind::kDistance:
        break;
      default:
        continue;
    }
    if (readWord(argument.kind, Refusal::kMalformed, arguments[k])) continue;
    return std::string(row.word) + "'s <" + std::string(argument.name) +
           "> must be " + std::string(kindShape(argument.kind)) + ", got '" +
           arguments[k] + "'";
  }
  return std::nullopt;
}

std::string giveUpSentence(GiveUpWording wording, std::string_view word,
                           long long seconds) {
  const std::string limit = std::to_string(seconds);
  // With "tap-app" and 15 this reads "the tap-app did not finish within 15 s; it may still land".
  // Any other wording falls through to the reading sentence, which leaves `word` out.
  if (wording == GiveUpWording::kMayStillLand) {
    return "the " + std::string(word) + " did not finish within " + limit +
           " s; it may still land";
  }
  return "the app did not answer the system-window reader within " + limit +
         " s: a web page may be holding its main thread; read again";
}

}  // namespace pelmot::command
