#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The command line of this project's programs, on CLI11: `--help` for the
// program and each subcommand, `--version`, `--opt=value`, options anywhere
// before `--`, one-line errors that start with the program's name, and the
// manual page and bash completion made from the same app, so that neither
// can disagree with `--help`.
namespace pelmot::tools {

// The exit statuses the programs share.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the command ran and failed
inline constexpr int kExitUsage = 2;    // bad usage, found before anything ran
inline constexpr int kExitNoReply = 3;  // no runner, or no reply
inline constexpr int kExitBusy = 4;     // the runner was busy or gave up

// "PROGRAM: message (see PROGRAM --help)" on standard error, on one line;
// gives kExitUsage.
// `command`, when given, is the subcommand whose help the line points to.
int usageError(const std::string& program, const std::string& message,
               const std::string& command = "");

// A part of the help after the options ("Exit status", "Environment"),
// and a section of the manual page.
struct Section {
  std::string title;
  std::string text;  // lines of at most 72 columns; a blank line between
};

// An argument word of a subcommand, for its help and manual page.
struct ArgumentHelp {
  std::string name;  // as the usage line shows it: "<label>", "FILE..."
  std::string help;
  bool files = false;        // names files: the completion offers them
  bool directories = false;  // names a directory: the completion offers those
};

class CommandLine {
 public:
  // `summary` is the manual page's one-line NAME; `description` the
  // paragraph under the usage.
  CommandLine(std::string name, std::string summary, std::string description);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return app_; }
  const std::string& name() const { return name_; }

  // The usage lines of `app` (the program or one of its subcommands), each
  // without the word "usage"; the arguments it takes; and a paragraph for
  // its own help and manual page beyond its one-line description.
  void describe(const CLI::App& app, std::vector<std::string> usage,
                std::vector<ArgumentHelp> arguments = {},
                std::string more = "");
  void addSection(Section section);
  // A section of the manual page alone ("Examples", "Files"); the page
  // ends with SEE ALSO, the project's other programs and its docs.
  void addPageSection(Section section);
  // An option of the program that its commands' help leaves out (--help
  // and --version are so from the start).
  void programOnly(const CLI::Option* option);

  // Reads argv. Absent: the call goes on. Otherwise the status to exit
  // with: 0 once the help, the version, the manual page (`--manual-page`
  // alone, for the build) or the completion (`--bash-completion` alone)
  // is printed, 2 once a usage error is said on one line.
  std::optional<int> parse(int argc, char** argv);

  // The words after the first `--`, once parsed; the program decides where
  // they go (the chosen subcommand's arguments, a command to start).
  const std::vector<std::string>& rest() const { return rest_; }

  // "NAME: message (see NAME --help)" on standard error; gives 2.
  int usageError(const std::string& message) const;

  // The help of `app` as `--help` prints it.
  std::string help(const CLI::App& app) const;
  std::string manualPage() const;
  std::string bashCompletion() const;

 private:
  struct Described {
    std::vector<std::string> usage;
    std::vector<ArgumentHelp> arguments;
    std::string more;
  };

  const Described* described(const CLI::App& app) const;
  // 0: no files; 1: files; 2: a directory.
  int takesFiles(const CLI::App& app) const;
  std::string unknownWordMessage(const CLI::ExtrasError& error) const;
  std::string unknownCommandMessage(const std::string& word) const;
  bool takesWords() const;
  void addHelpCommand();
  std::optional<int> helpCommand() const;
  std::optional<int> flagGivenAValue(const std::vector<std::string>& words);

  std::string name_;
  std::string summary_;
  CLI::App app_;
  std::map<const CLI::App*, Described> described_;
  std::vector<Section> sections_;
  std::vector<Section> pageSections_;
  CLI::App* helpCommand_ = nullptr;
  std::vector<std::string> helpWords_;
  std::set<const CLI::Option*> programOnly_;
  std::vector<std::string> rest_;
};

// The options of `app` that the help shows (not the hidden ones), in order.
std::vector<const CLI::Option*> shownOptions(const CLI::App& app);

// "--socket PATH", "-o, --output FILE": an option as the help names it.
std::string optionName(const CLI::Option& option);

// The edit distance of two words (a swap of two neighbours counts as one
// edit), for the suggestions of a mistyped command or option.
std::size_t editDistance(const std::string& a, const std::string& b);

// Of `candidates`, the one nearest to `word` if it is near enough to be what
// was meant (at most a third of the word's letters off, at least one), the
// first of equals; else empty.
std::string nearest(const std::string& word,
                    const std::vector<std::string>& candidates);

}  // namespace pelmot::tools
