/*
 * Turns argv into an exit status with its text already printed, or into a parsed CLI11 app with
 * which the program goes on. The program registers options and commands on app(), describes them
 * and calls parse(), which adds the help command, sets aside the words after the first -- and maps
 * CLI11's exceptions to help or one-line errors. Help, manual page and bash completion walk the
 * same app and the same descriptions, found by the address of the app they describe. Options and
 * commands with an empty group stay out of all three.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

namespace pelmot::tools {

namespace {

// Where the help text begins, counting the two spaces that row() puts before the name.
constexpr std::size_t kColumn = 24;

// `text` with every line after the first indented by `indent` columns.
std::string indented(const std::string& text, std::size_t indent) {
  // The indent goes in right after a newline, so a blank line gets it too, as does the end of a
  // text that closes with a newline.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// One help row: the name, then the help at the column (on the next line
// when the name reaches it).
std::string row(const std::string& name, const std::string& help) {
  std::string out = "  " + name;
  // At least one space must part name and help: a name of 21 characters leaves exactly one, and
  // one of 22 would touch the column, so its help moves to the next line.
  if (name.size() + 2 < kColumn) {
    out.append(kColumn - 2 - name.size(), ' ');
  } else {
    out += "\n" + std::string(kColumn, ' ');
  }
  return out + indented(help, kColumn) + "\n";
}

// With an empty filter CLI11 lists the registered subcommands, parsed or not; called without an
// argument, get_subcommands() gives those chosen on the command line. Nameless ones are CLI11's
// option groups, not commands.
std::vector<const CLI::App*> shownSubcommands(const CLI::App& app) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (!sub->get_name().empty() && !sub->get_group().empty()) {
      out.push_back(sub);
    }
  }
  return out;
}

// Text as roff reads it: backslashes and hyphens escaped, and a line that
// would start with a control character guarded.
std::string roff(const std::string& text) {
  std::string out;
  // The beginning of the text counts as a line start, so ".5-2" becomes "\&.5\-2".
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast
    // through unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// A flag expects no items, so a maximum of zero tells it from an option with a value. An option
// whose value may be left out still counts as taking one.
bool takesValue(const CLI::Option& option) {
  return option.get_items_expected_max() > 0;
}

bool namesFiles(const std::string& typeName) {
  return typeName.find("FILE") != std::string::npos ||
         typeName.find("PATH") != std::string::npos;
}

// collectOptions asks this before namesFiles, since a type name may match both: DIRPATH holds DIR
// and PATH, and completes as a directory.
bool namesDirectory(const std::string& typeName) {
  return typeName.find("DIR") != std::string::npos;
}

// The value's name as the help shows it: CLI11 appends its validators'
// own words ("S:FLOAT in [0.001 - 1e+06]"), which the help says in words.
std::string valueName(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  // Without a colon, find gives npos and substr keeps the whole name.
  return type.substr(0, type.find(':'));
}

// The project's programs, for each manual page's SEE ALSO.
const std::vector<std::string> kPrograms = {"pelmot-runner", "pelmot",
                                            "pelmot-scene"};

// The lists end up inside double quotes in the completion script, where spaces part the words.
std::string words(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& word : list) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

// Positionals are left out as well as hidden options; the arguments that help shows come from
// describe() instead.
std::vector<const CLI::Option*> shownOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional() && !option->get_group().empty()) {
      out.push_back(option);
    }
  }
  return out;
}

// Short names come before long ones, in whatever order they were declared. CLI11 stores both
// without their dashes, which are put back here.
std::string optionName(const CLI::Option& option) {
  std::string name;
  for (const std::string& s : option.get_snames()) {
    name += (name.empty() ? "-" : ", -") + s;
  }
  for (const std::string& l : option.get_lnames()) {
    name += (name.empty() ? "--" : ", --") + l;
  }
  if (takesValue(option)) name += " " + valueName(option);
  return name;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  // Rows of the distances of a's prefixes to b's, the two before kept for
  // the swaps.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1),
      now(b.size() + 1);
  // From the empty prefix of a, j letters of b take j insertions. If a is empty this row is also
  // the result.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      now[j] = std::min({last[j] + 1, now[j - 1] + 1, last[j - 1] + cost});
      // The last two letters of the prefixes are crossed, so one swap on top of the distance two
      // rows up and two columns back may be cheaper. For "ab" and "ba" the other edits give 2, the
      // swap before[0] + 1 = 1. The test i > 1 also keeps before from being read until it holds a
      // real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        now[j] = std::min(now[j], before[j - 2] + 1);
      }
    }
    // The two swaps turn the rows round without copying: before takes the row above, last the row
    // just filled, and now a spent one that the next turn overwrites.
    before.swap(last);
    last.swap(now);
  }
  return last[b.size()];
}

std::string nearest(const std::string& word,
                    const std::vector<std::string>& candidates) {
  // A word of six letters may be 2 edits off, one of up to five letters 1. The dashes of an option
  // count as letters.
  const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
  std::string best;
  // One more than allowed, so that the strict comparison below both refuses what is too far off
  // and keeps the first of equals.
  std::size_t bestDistance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// app_ is built from name_, not from the moved-from parameter. That works because the class
// declares name_ before app_, and members are initialised in the order of their declaration.
CommandLine::CommandLine(std::string name, std::string summary,
                         std::string description)
    : name_(std::move(name)),
      summary_(std::move(summary)),
      app_(std::move(description), name_) {
  // CLI11 gives a subcommand a help flag of its own, so listing the program's as well would show
  // --help twice.
  programOnly(app_.set_help_flag("-h,--help", "show this help and exit"));
  programOnly(app_.set_version_flag("--version", name_ + " " + PELMOT_VERSION,
                                    "show the version and exit"));
  // As most tools do: an option given twice keeps its last value.
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The address of app is the key, so app must outlive its use here; describing the same one again
// replaces what was said before.
void CommandLine::describe(const CLI::App& app, std::vector<std::string> usage,
                           std::vector<ArgumentHelp> arguments,
                           std::string more) {
  described_[&app] = {std::move(usage), std::move(arguments), std::move(more)};
}

void CommandLine::programOnly(const CLI::Option* option) {
  programOnly_.insert(option);
}

void CommandLine::addSection(Section section) {
  sections_.push_back(std::move(section));
}

void CommandLine::addPageSection(Section section) {
  pageSections_.push_back(std::move(section));
}

// `NAME help [COMMAND]` beside `NAME COMMAND --help`, for a program with
// commands; added once its other commands are there, so that it comes last.
void CommandLine::addHelpCommand() {
  // A second parse() finds the command in place and does not add it again.
  if (helpCommand_ != nullptr || shownSubcommands(app_).empty()) return;
  helpCommand_ = app_.add_subcommand(
      "help", "show the help of COMMAND, or of " + name_ + " without one");
  // The empty group keeps this word out of the options, and describe() names it instead.
  // helpWords_ is a list so that helpCommand() can count surplus words.
  helpCommand_->add_option("command", helpWords_)->group("");
  describe(*helpCommand_, {name_ + " help [COMMAND]"},
           {{"[COMMAND]", "one of the commands above"}});
}

// Called once parsing has succeeded. Absent when another command or none was chosen, which lets
// the program run on.
std::optional<int> CommandLine::helpCommand() const {
  const auto chosen = app_.get_subcommands();
  if (helpCommand_ == nullptr || chosen.empty() ||
      chosen.front() != helpCommand_) {
    return std::nullopt;
  }
  // Words after -- were set aside before CLI11 parsed, so for "help -- COMMAND" the name is in
  // rest_; the two parts count together.
  std::vector<std::string> wanted = helpWords_;
  wanted.insert(wanted.end(), rest_.begin(), rest_.end());
  if (wanted.empty()) {
    std::cout << help(app_);
    return kExitOk;
  }
  if (wanted.size() > 1) {
    return tools::usageError(name_,
                             "help takes one COMMAND, got " +
                                 std::to_string(wanted.size()) + " words",
                             "help");
  }
  // A hidden command is not found here and gets the same error as a mistyped one. The help command
  // is itself in the list, so "help help" works.
  for (const CLI::App* sub : shownSubcommands(app_)) {
    if (sub->get_name() == wanted.front()) {
      std::cout << help(*sub);
      return kExitOk;
    }
  }
  return usageError(unknownCommandMessage(wanted.front()));
}

// CLI11 reads `--flag=no` as false; a flag here takes no value, so that a
// value given to one is said, not read as something it may not mean.
std::optional<int> CommandLine::flagGivenAValue(
    const std::vector<std::string>& words) {
  // This runs before CLI11 has chosen a command, so the flags of the program and of its registered
  // commands, hidden ones included, are all looked at.
  std::vector<const CLI::App*> apps{&app_};
  for (const CLI::App* sub : app_.get_subcommands({})) apps.push_back(sub);
  for (const std::string& word : words) {
    const std::size_t equals = word.find('=');
    // rfind from position 0 tests for the prefix. Short options such as "-v=1" are left to CLI11.
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) continue;
    // In "--quiet=no" equals is 7, so five letters from position 2 give "quiet".
    const std::string name = word.substr(2, equals - 2);
    for (const CLI::App* app : apps) {
      for (const CLI::Option* option : app->get_options()) {
        if (option->check_lname(name) && !takesValue(*option)) {
          return usageError("--" + name + " takes no value, got '" + word +
                            "'");
        }
      }
    }
  }
  return std::nullopt;
}

const CommandLine::Described* CommandLine::described(
    const CLI::App& app) const {
  const auto found = described_.find(&app);
  return found == described_.end() ? nullptr : &found->second;
}

// The options heading is printed even if no option follows; the other headed parts are left out
// when empty. A described app without usage lines falls back to the plain one.
std::string CommandLine::help(const CLI::App& app) const {
  std::string text;
  const Described* about = described(app);
  const std::vector<std::string> usage =
      about != nullptr && !about->usage.empty()
          ? about->usage
          : std::vector<std::string>{name_ + " [OPTIONS]"};
  for (std::size_t i = 0; i < usage.size(); ++i) {
    // The spaces are as wide as "usage: ", so that further usage lines stand under the first.
    text += (i == 0 ? "usage: " : "       ") + usage[i] + "\n";
  }
  if (!app.get_description().empty()) {
    text += "\n" + app.get_description() + "\n";
  }
  if (about != nullptr && !about->more.empty()) {
    text += "\n" + about->more + "\n";
  }
  if (about != nullptr && !about->arguments.empty()) {
    text += "\nArguments:\n";
    for (const ArgumentHelp& argument : about->arguments) {
      text += row(argument.name, argument.help);
    }
  }
  if (const auto subs = shownSubcommands(app); !subs.empty()) {
    text += "\nCommands:\n";
    for (const CLI::App* sub : subs) {
      std::string name = sub->get_name();
      // The argument words follow the command's name in its row, as in "help [COMMAND]".
      if (const Described* d = described(*sub)) {
        for (const ArgumentHelp& argument : d->arguments) {
          name += " " + argument.name;
        }
      }
      text += row(name, sub->get_description());
    }
  }
  std::vector<const CLI::Option*> options = shownOptions(app);
  // A subcommand's help also shows the program's options it takes.
  if (app.get_parent() != nullptr) {
    for (const CLI::Option* option : shownOptions(*app.get_parent())) {
      if (!programOnly_.count(option)) options.push_back(option);
    }
  }
  text += "\nOptions:\n";
  for (const CLI::Option* option : options) {
    text += row(optionName(*option), option->get_description());
  }
  for (const Section& section : sections_) {
    text += "\n" + section.title + ":\n  " + indented(section.text, 2) + "\n";
  }
  return text;
}

int usageError(const std::string& program, const std::string& message,
               const std::string& command) {
  std::string line = message;
  // A message may carry newlines, for instance from a word the user typed; as spaces they keep the
  // error on one line.
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::cerr << program << ": " << line << " (see " << program
            << (command.empty() ? "" : " " + command) << " --help)\n";
  return kExitUsage;
}

int CommandLine::usageError(const std::string& message) const {
  // The qualified name is needed, since inside the class the member usageError hides the free
  // function.
  return tools::usageError(name_, message);
}

// Whether the program or one of its commands takes words of its own (a
// label, a file, a command to start), which may begin with '-' after --.
bool CommandLine::takesWords() const {
  std::vector<const CLI::App*> apps{&app_};
  for (const CLI::App* sub : app_.get_subcommands({})) apps.push_back(sub);
  for (const CLI::App* app : apps) {
    const Described* about = described(*app);
    // Either sign will do: an argument given to describe(), or a positional registered with CLI11.
    if (about != nullptr && !about->arguments.empty()) return true;
    for (const CLI::Option* option : app->get_options()) {
      if (option->get_positional()) return true;
    }
  }
  return false;
}

// With run and stop registered, "stpo" gives "unknown command 'stpo' (did you mean stop?); the
// commands are run, stop, help".
std::string CommandLine::unknownCommandMessage(const std::string& word) const {
  std::vector<std::string> names;
  std::string list;
  for (const CLI::App* sub : shownSubcommands(app_)) {
    names.push_back(sub->get_name());
    list += (list.empty() ? "" : ", ") + sub->get_name();
  }
  const std::string meant = nearest(word, names);
  return "unknown command '" + word + "'" +
         (meant.empty() ? "" : " (did you mean " + meant + "?)") +
         "; the commands are " + list;
}

std::string CommandLine::unknownWordMessage(
    const CLI::ExtrasError& error) const {
  // The first word CLI11 could not place is what the user is told about.
  std::vector<std::string> extras = app_.remaining(true);
  std::string extra = extras.empty() ? error.what() : extras.front();
  if (!extra.empty() && extra[0] == '-') {
    std::vector<const CLI::App*> apps{&app_};
    // Only the parsed commands are asked here, so a suggestion is an option that this command line
    // could take.
    for (const CLI::App* sub : app_.get_subcommands()) apps.push_back(sub);
    std::vector<std::string> names;
    for (const CLI::App* app : apps) {
      for (const CLI::Option* option : shownOptions(*app)) {
        for (const std::string& l : option->get_lnames()) {
          names.push_back("--" + l);
        }
      }
    }
    // The value is cut off before comparing: "--sokcet=a" is looked up as "--sokcet", one swap
    // from "--socket" and within the 2 edits its eight characters allow.
    const std::string meant = nearest(extra.substr(0, extra.find('=')), names);
    if (!meant.empty()) {
      return "unknown option '" + extra + "' (did you mean " + meant + "?)";
    }
    return "unknown option '" + extra + "'" +
           (takesWords() ? " (a word that begins with '-' goes after --)" : "");
  }
  // With no command chosen, the stray word stands where a command was due; otherwise it is an
  // argument too many.
  if (app_.get_subcommands().empty() && !shownSubcommands(app_).empty()) {
    return unknownCommandMessage(extra);
  }
  return "unexpected argument '" + extra + "'";
}

std::optional<int> CommandLine::parse(int argc, char** argv) {
  addHelpCommand();
  // The build asks for these alone, before any subcommand would be needed.
  if (argc == 2 && std::string(argv[1]) == "--manual-page") {
    std::cout << manualPage();
    return kExitOk;
  }
  if (argc == 2 && std::string(argv[1]) == "--bash-completion") {
    std::cout << bashCompletion();
    return kExitOk;
  }
  // The words after the first `--` are kept apart: CLI11 takes a `--` after
  // a subcommand's first word as an extra argument.
  std::vector<std::string> before;
  rest_.clear();
  // CLI11's parse() of a vector wants the words in reverse order, hence the filling from the end
  // of argv. The program's own path, argv[0], is left out.
  for (int i = argc - 1; i >= 1; --i) before.emplace_back(argv[i]);
  // Counting down in the reversed list goes forward on the command line, so this finds the first
  // --.
  for (std::size_t i = before.size(); i-- > 0;) {
    if (before[i] == "--") {
      // For "run -- a b", before is {b, a, --, run} and i is 2. The reverse range starts at
      // before[1] and gives a, b in typed order; the erase then drops three entries and leaves
      // run. A -- at the very end gives an empty rest_.
      rest_.assign(before.rend() - static_cast<std::ptrdiff_t>(i),
                   before.rend());
      before.erase(before.begin(), before.begin() + static_cast<long>(i) + 1);
      break;
    }
  }
  // Words after -- are not looked at, so they may have any form.
  if (auto given = flagGivenAValue(before)) return given;
  // The exceptions caught here derive from ParseError, so its clause must stay last; placed first,
  // it would turn --help into a usage error.
  try {
    app_.parse(before);
  } catch (const CLI::CallForHelp&) {
    // "run --help" prints the help of run; without a command it is the program's.
    const auto selected = app_.get_subcommands();
    std::cout << help(selected.empty() ? app_ : *selected.front());
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << help(app_);
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return kExitOk;
  } catch (const CLI::ExtrasError& extras) {
    return usageError(unknownWordMessage(extras));
  } catch (const CLI::ArgumentMismatch& error) {
    // "--reply: 1 required FILE missing" said the way the programs say it.
    const std::string what = error.what();
    // Cut at the colon, the message becomes "--reply needs a value".
    if (what.find(" missing") != std::string::npos) {
      return usageError(what.substr(0, what.find(':')) + " needs a value");
    }
    return usageError(what);
  } catch (const CLI::ParseError& error) {
    return usageError(error.what());
  }
  return helpCommand();
}

std::string CommandLine::manualPage() const {
  std::ostringstream page;
  page << ".TH " << roff(upper(name_)) << " 1 \"\" \"pelmot\\-runner "
       << PELMOT_VERSION << "\" \"User Commands\"\n"
       << ".SH NAME\n"
       << roff(name_) << " \\- " << roff(summary_) << "\n"
       << ".SH SYNOPSIS\n.nf\n";
  // The program's usage lines often name its commands' too: each once.
  std::set<std::string> said;
  const auto synopsis = [&page, &said](const Described* about) {
    if (about == nullptr) return;
    for (const std::string& line : about->usage) {
      // insert tells whether the line is new, so a repeated line keeps the place of its first
      // mention.
      if (said.insert(line).second) page << roff(line) << "\n";
    }
  };
  synopsis(described(app_));
  const auto subs = shownSubcommands(app_);
  for (const CLI::App* sub : subs) synopsis(described(*sub));
  page << ".fi\n.SH DESCRIPTION\n" << roff(app_.get_description()) << "\n";
  if (!subs.empty()) page << ".SH COMMANDS\n";
  for (const CLI::App* sub : subs) {
    const Described* about = described(*sub);
    page << ".TP\n.B " << roff(sub->get_name()) << "\n"
         << roff(sub->get_description()) << "\n";
    if (about == nullptr) continue;
    if (!about->more.empty()) page << ".IP\n" << roff(about->more) << "\n";
    for (const ArgumentHelp& argument : about->arguments) {
      page << ".RS\n.TP\n.I " << roff(argument.name) << "\n"
           << roff(argument.help) << "\n.RE\n";
    }
    for (const CLI::Option* option : shownOptions(*sub)) {
      // --help is described once, under OPTIONS. get_name() gives the long name although -h is
      // declared first.
      if (option->get_name() == "--help") continue;
      page << ".RS\n.TP\n.B " << roff(optionName(*option)) << "\n"
           << roff(option->get_description()) << "\n.RE\n";
    }
  }
  page << ".SH OPTIONS\n";
  for (const CLI::Option* option : shownOptions(app_)) {
    page << ".TP\n.B " << roff(optionName(*option)) << "\n"
         << roff(option->get_description()) << "\n";
  }
  // The sections shared with the help come first, then those of the page alone; .nf keeps their
  // line breaks.
  for (const std::vector<Section>* list : {&sections_, &pageSections_}) {
    for (const Section& section : *list) {
      page << ".SH " << roff(upper(section.title)) << "\n.nf\n"
           << roff(section.text) << "\n.fi\n";
    }
  }
  page << ".SH SEE ALSO\n";
  std::string others;
  for (const std::string& program : kPrograms) {
    if (program == name_) continue;
    // The separator ends one .BR line with a comma and begins the next. .BR sets the name bold and
    // "(1)" roman.
    others += (others.empty() ? ".BR " : ",\n.BR ") + roff(program) + " (1)";
  }
  page << others << "\n.PP\n"
       << roff(
              "The README, CHANGELOG.md and the docs folder in "
              "share/doc/pelmot-runner/: the protocol, every scene key, the "
              "fault rules and the trace.")
       << "\n";
  return page.str();
}

namespace {

// The option names of `app` for completion: all of them, and those whose
// value is a file or path, or some other value.
struct CompletedOptions {
  std::vector<std::string> all, fileValued, directoryValued, valued;
};

// Appends to into, so that one object can gather several apps. An option with a value goes into
// exactly one of the three valued lists, and into all besides.
void collectOptions(const CLI::App& app, CompletedOptions& into) {
  for (const CLI::Option* option : shownOptions(app)) {
    std::vector<std::string> names;
    for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : option->get_snames()) names.push_back("-" + s);
    into.all.insert(into.all.end(), names.begin(), names.end());
    if (!takesValue(*option)) continue;
    const std::string type = valueName(*option);
    std::vector<std::string>& list = namesDirectory(type) ? into.directoryValued
                                     : namesFiles(type)   ? into.fileValued
                                                          : into.valued;
    list.insert(list.end(), names.begin(), names.end());
  }
}

std::string alternatives(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& word : list) out += (out.empty() ? "" : "|") + word;
  return out;
}

}  // namespace

// The first argument marked as files or directories decides; one marked as both counts as a
// directory.
int CommandLine::takesFiles(const CLI::App& app) const {
  const Described* about = described(app);
  if (about == nullptr) return 0;
  for (const ArgumentHelp& argument : about->arguments) {
    if (argument.directories) return 2;
    if (argument.files) return 1;
  }
  return 0;
}

std::string CommandLine::bashCompletion() const {
  std::string function = "_" + name_;
  // The program pelmot-runner gets the function _pelmot_runner.
  std::replace(function.begin(), function.end(), '-', '_');
  CompletedOptions options;
  collectOptions(app_, options);
  // Must be taken before the loop, which adds the commands' options to the same object. global is
  // to hold the program's own options, while the valued lists must also know those of the
  // commands, so that the word after such an option completes.
  const std::string global = words(options.all);
  std::vector<std::string> commands;
  std::ostringstream perCommand;
  for (const CLI::App* sub : shownSubcommands(app_)) {
    commands.push_back(sub->get_name());
    CompletedOptions own;
    collectOptions(*sub, own);
    collectOptions(*sub, options);
    // When the script runs this branch, $options still holds the program's list, so the branch
    // extends it and sets files anew.
    perCommand << "    " << sub->get_name() << ") options=\"$options "
               << words(own.all) << "\"; files=" << takesFiles(*sub) << " ;;\n";
  }
  std::ostringstream out;
  out << "# bash completion for " << name_ << ", made from its --help.\n"
      << function << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
      << "  local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  local command= i files=" << takesFiles(app_) << " options=\""
      << global << "\"\n";
  // An empty list would leave a case branch without a pattern, a syntax error in bash; the two
  // lists below are tested for the same reason.
  if (!options.fileValued.empty()) {
    out << "  case $prev in " << alternatives(options.fileValued)
        << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n";
  }
  if (!options.directoryValued.empty()) {
    out << "  case $prev in " << alternatives(options.directoryValued)
        << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;; esac\n";
  }
  if (!options.valued.empty()) {
    out << "  case $prev in " << alternatives(options.valued)
        << ") COMPREPLY=(); return ;; esac\n";
  }
  if (!commands.empty()) {
    // The first word that names a command selects it, and a -- before it ends the search.
    out << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "    case ${COMP_WORDS[i]} in\n"
        << "      --) break ;;\n"
        << "      " << alternatives(commands)
        << ") command=${COMP_WORDS[i]}; break ;;\n"
        << "    esac\n  done\n"
        << "  case $command in\n"
        << perCommand.str() << "  esac\n";
  }
  // The branches are in order of precedence: options, then a command's name while none is chosen,
  // then files. The value 2 must be tested before ((files)), which is true for it as well.
  out << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
  if (!commands.empty()) {
    out << "  elif [[ -z $command ]]; then\n"
        << "    COMPREPLY=($(compgen -W \"" << words(commands)
        << "\" -- \"$cur\"))\n";
  }
  out << "  elif ((files == 2)); then\n"
      << "    COMPREPLY=($(compgen -d -- \"$cur\"))\n"
      << "  elif ((files)); then\n"
      << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "  else\n    COMPREPLY=()\n  fi\n"
      << "}\n"
      << "complete -F " << function << " " << name_ << "\n";
  return out.str();
}

}  // namespace pelmot::tools
