// The programs' command lines as a user meets them: the help of every
// command without a runner, the version, options in the forms people
// type, the exit statuses of pelmot, and the manual pages and completion
// made from the same command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "tests/support/processes.h"
#include "tests/support/stand_in_server.h"

namespace {

namespace fs = std::filesystem;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using Outcome = pelmot::testing::ProgramOutcome;

class CommandLines : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> argv,
              std::vector<std::string> env = cleanEnvironment()) {
    return pelmot::testing::runProgram(std::move(argv), std::move(env), dir_);
  }

  // A bash command's standard output.
  std::string bash(const std::string& script) {
    const Outcome outcome = run({"/bin/bash", "-c", script});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  }

  pelmot::testing::TempDir temp_{"pelmot-command-lines"};
  const std::string dir_ = temp_.path();
  const std::string socket_ = dir_ + "/r.sock";
};

const std::vector<std::string> kPrograms = {PELMOT_BIN, PELMOT_SCENE_BIN,
                                            PELMOT_RUNNER_BIN};

std::string nameOf(const std::string& program) {
  return fs::path(program).filename().string();
}

// Every word of the protocol is a command of the client: its help shows
// the row's synopsis and the exit statuses, and needs no runner.
TEST_F(CommandLines, EveryProtocolWordHasItsHelpWithoutARunner) {
  const std::string socket = "--socket=" + dir_ + "/none.sock";
  for (const pelmot::command::CommandRow& row : pelmot::command::protocol()) {
    const std::string word(row.word);
    SCOPED_TRACE(word);
    const Outcome help = run({PELMOT_BIN, socket, word, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(
        help.out.rfind("usage: pelmot [OPTIONS] " + row.synopsis() + "\n", 0),
        0u)
        << help.out;
    EXPECT_NE(help.out.find("4  the runner was busy or gave up"),
              std::string::npos);
    EXPECT_EQ(help.err, "");
    const Outcome listed = run({PELMOT_BIN, "--help"});
    EXPECT_NE(listed.out.find("\n  " + row.synopsis()), std::string::npos);
  }
  for (const char* tool : {"draw", "wait"}) {
    const Outcome help = run({PELMOT_BIN, socket, tool, "-h"});
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_EQ(help.out.rfind("usage: pelmot [OPTIONS] " + std::string(tool), 0),
              0u)
        << help.out;
  }
}

TEST_F(CommandLines, EveryProgramGivesItsVersionAndHelp) {
  for (const std::string program :
       {PELMOT_BIN, PELMOT_SCENE_BIN, PELMOT_RUNNER_BIN, PELMOT_SOAK_BIN}) {
    SCOPED_TRACE(program);
    const Outcome version = run({program, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, nameOf(program) + " " + PELMOT_VERSION + "\n");
    const Outcome help = run({program, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: " + nameOf(program), 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:\n  0  "), std::string::npos)
        << help.out;
    // A usage error is one line that names the program and where to look;
    // the hint of `--` only where the program takes words of its own.
    const Outcome wrong = run({program, "--frobnicate"});
    EXPECT_EQ(wrong.status, 2);
    const std::string hint = program == PELMOT_RUNNER_BIN
                                 ? ""
                                 : " (a word that begins with '-' goes "
                                   "after --)";
    EXPECT_EQ(wrong.err, nameOf(program) + ": unknown option '--frobnicate'" +
                             hint + " (see " + nameOf(program) + " --help)\n");
  }
}

// Options in either form, anywhere before `--`, the last one winning; what
// follows `--` is the command's, however it begins.
TEST_F(CommandLines, OptionsAnywhereAndInEitherForm) {
  pelmot::testing::StandInServer echo(socket_, [](const std::string& line) {
    return nlohmann::json{{"ok", true}, {"line", line}}.dump() + "\n";
  });
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--socket=" + socket_, "ping"}, "ping"},
      {{"ping", "--socket", socket_}, "ping"},
      {{"--socket=/nowhere", "read", "--socket=" + socket_, "--pretty"},
       "read"},
      {{"tap", "0", "--timeout=5", "Allow", "--socket", socket_},
       "tap 0 Allow"},
      {{"--socket", socket_, "tap", "0", "--", "-1 Sale"}, "tap 0 -1%20Sale"},
      // Negative numbers are words, not options.
      {{"--socket", socket_, "swipe-app", "com.a", "0,0,1,1", "-5", "-300.5"},
       "swipe-app com.a 0,0,1,1 -5 -300.5"},
      // A label that is a command word stays a label.
      {{"--socket", socket_, "tap-app", "com.a", "0,0,1,1", "-1", "read"},
       "tap-app com.a 0,0,1,1 -1 read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> argv{PELMOT_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(argv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto reply = nlohmann::json::parse(outcome.out, nullptr, false);
    EXPECT_EQ(reply.value("line", ""), c.line + "\n") << outcome.out;
  }
  // --pretty after the command word lays the reply out; it is not sent.
  const Outcome pretty =
      run({PELMOT_BIN, "read", "--pretty", "--socket", socket_});
  EXPECT_NE(pretty.out.find("\n  \"line\": \"read\\n\""), std::string::npos)
      << pretty.out;
}

// 0 success, 1 "ok" false, 2 bad usage before anything is sent, 3 no
// runner or no reply, 4 busy or given up.
TEST_F(CommandLines, ClientExitStatusesSayWhatHappened) {
  const std::string busy =
      R"({"ok":false,"busy":true,"busy_s":1.5,"error":"still on a read"})";
  const std::string gaveUp =
      R"({"ok":false,"busy":true,"gave_up":true,"busy_s":15,"error":"late"})";
  pelmot::testing::StandInServer runner(socket_, [&](const std::string& line) {
    if (line.rfind("read-app", 0) == 0) return busy + "\n";
    if (line.rfind("tap-app", 0) == 0) return gaveUp + "\n";
    if (line.rfind("tap ", 0) == 0) {
      return std::string(R"({"ok":false,"error":"no alert"})") + "\n";
    }
    if (line.rfind("read-sheet", 0) == 0) return std::string("not json\n");
    return std::string(R"({"ok":true})") + "\n";
  });
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"ping"}, 0, ""},
      {{"tap", "0", "Allow"}, 1, ""},
      {{"read-app", "com.a", "0,0,1,1"}, 4, ""},
      {{"tap-app", "com.a", "0,0,1,1", "0", "Buy"}, 4, ""},
      {{"read-sheet", "com.a"}, 3, "not a JSON object"},
      {{"tap"}, 2, "pelmot: tap takes 2 arguments, got 0: tap <n> <label>"},
      {{"tap", "0", "A", "B"}, 2, "tap takes 2 arguments, got 3"},
      {{"ping", "now"}, 2, "ping takes 0 arguments, got 1"},
      {{"tap-app", "com.a", "0,0,1,1", "0"}, 2, "tap-app takes 4 to 5"},
      {{"frobnicate"},
       2,
       "pelmot: unknown command 'frobnicate'; the commands are ping, read, "
       "tap, read-sheet, tap-sheet, read-app, tap-app, swipe-app, type-app, "
       "quit, draw, report, wait"},
      {{}, 2, "no command given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    std::vector<std::string> argv{PELMOT_BIN, "--socket", socket_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(argv);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  // The usage errors reached no runner.
  EXPECT_EQ(runner.lines().size(), 5u);

  const Outcome none = run({PELMOT_BIN, "--socket", dir_ + "/none", "ping"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "pelmot: no runner at " + dir_ +
                          "/none (No such file or directory): start one with "
                          "`pelmot-runner` or `make run`\n");
}

// `help COMMAND` is `COMMAND --help`; a mistyped command or option is
// answered with the nearest one; a flag takes no value; a value option
// does not take the `--` that ends the options as its value.
TEST_F(CommandLines, HelpCommandsSuggestionsAndFlagValues) {
  for (const auto& [program, command] :
       std::vector<std::pair<std::string, std::string>>{
           {PELMOT_BIN, "tap"},
           {PELMOT_BIN, "draw"},
           {PELMOT_BIN, "help"},
           {PELMOT_SCENE_BIN, "import"}}) {
    SCOPED_TRACE(command);
    const Outcome asked = run({program, "help", command});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, run({program, command, "--help"}).out);
    EXPECT_EQ(run({program, "help"}).out, run({program, "--help"}).out);
  }
  struct Case {
    std::vector<std::string> argv;
    std::string err;  // the whole of standard error
  };
  const std::string socket = "--socket=" + dir_ + "/none.sock";
  const std::string commands =
      "; the commands are ping, read, tap, read-sheet, tap-sheet, read-app, "
      "tap-app, swipe-app, type-app, quit, draw, report, wait, help (see "
      "pelmot --help)\n";
  const std::vector<Case> cases = {
      {{PELMOT_BIN, "tapp", "0", "Allow"},
       "pelmot: unknown command 'tapp' (did you mean tap?)" + commands},
      {{PELMOT_BIN, "help", "raed-app"},
       "pelmot: unknown command 'raed-app' (did you mean read-app?)" +
           commands},
      {{PELMOT_BIN, "help", "tap", "read"},
       "pelmot: help takes one COMMAND, got 2 words (see pelmot help "
       "--help)\n"},
      {{PELMOT_BIN, "xyzzy"}, "pelmot: unknown command 'xyzzy'" + commands},
      // A swap of two letters is one slip; a word of two letters may have
      // one too.
      {{PELMOT_BIN, "wiat"},
       "pelmot: unknown command 'wiat' (did you mean wait?)" + commands},
      {{PELMOT_BIN, "tp", "0", "Allow"},
       "pelmot: unknown command 'tp' (did you mean tap?)" + commands},
      {{PELMOT_SCENE_BIN, "chek", "x.json"},
       "pelmot-scene: unknown command 'chek' (did you mean check?); the "
       "commands are check, draw, import, help (see pelmot-scene --help)\n"},
      {{PELMOT_BIN, "--sokcet", "x", "ping"},
       "pelmot: unknown option '--sokcet' (did you mean --socket?) (see "
       "pelmot --help)\n"},
      {{PELMOT_BIN, socket, "draw", "--windw=0,0,1,1", "a", "0,0,1,1"},
       "pelmot: unknown option '--windw=0,0,1,1' (did you mean --window?) "
       "(see pelmot --help)\n"},
      {{PELMOT_RUNNER_BIN, "--sokcet", "x"},
       "pelmot-runner: unknown option '--sokcet' (did you mean --socket?) "
       "(see pelmot-runner --help)\n"},
      {{PELMOT_BIN, socket, "--pretty=no", "ping"},
       "pelmot: --pretty takes no value, got '--pretty=no' (see pelmot "
       "--help)\n"},
      {{PELMOT_RUNNER_BIN, "--fast=false"},
       "pelmot-runner: --fast takes no value, got '--fast=false' (see "
       "pelmot-runner --help)\n"},
      {{PELMOT_BIN, socket, "--raw", "--"},
       "pelmot: --raw needs a value (see pelmot --help)\n"},
      {{PELMOT_BIN, socket, "--socket", "--", "ping"},
       "pelmot: --socket needs a value (see pelmot --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv.back());
    const Outcome outcome = run(c.argv);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// Every help, of a program and of each of its commands, ends its last line
// and names -h, --help once; --version is the program's alone.
TEST_F(CommandLines, EveryHelpEndsItsLineAndNamesItsHelpOnce) {
  std::vector<std::vector<std::string>> asked = {{PELMOT_BIN},
                                                 {PELMOT_SCENE_BIN},
                                                 {PELMOT_RUNNER_BIN},
                                                 {PELMOT_SOAK_BIN},
                                                 {PELMOT_BIN, "draw"},
                                                 {PELMOT_BIN, "report"},
                                                 {PELMOT_BIN, "wait"},
                                                 {PELMOT_BIN, "help"},
                                                 {PELMOT_SCENE_BIN, "check"},
                                                 {PELMOT_SCENE_BIN, "draw"},
                                                 {PELMOT_SCENE_BIN, "import"},
                                                 {PELMOT_SCENE_BIN, "help"}};
  for (const auto& row : pelmot::command::protocol()) {
    asked.push_back({PELMOT_BIN, std::string(row.word)});
  }
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos;
         at += part.size()) {
      ++n;
    }
    return n;
  };
  for (std::vector<std::string> argv : asked) {
    const bool command = argv.size() > 1;
    SCOPED_TRACE(nameOf(argv[0]) + (command ? " " + argv[1] : ""));
    argv.push_back("--help");
    const Outcome help = run(argv);
    EXPECT_EQ(help.status, 0);
    ASSERT_GE(help.out.size(), 2u);
    EXPECT_EQ(help.out.back(), '\n');
    EXPECT_NE(help.out[help.out.size() - 2], '\n');
    EXPECT_EQ(count(help.out, "-h, --help"), 1u) << help.out;
    EXPECT_EQ(count(help.out, "--version"), command ? 0u : 1u) << help.out;
    // A value is named in words, not with the parser's type annotations.
    EXPECT_EQ(help.out.find(":FLOAT"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(":INT"), std::string::npos) << help.out;
  }
}

// The manual page says what --help says: each usage line of the program
// and of its commands is in the page's synopsis as man shows it.
TEST_F(CommandLines, ManualPagesShowTheSynopsisOfTheHelp) {
  for (const std::string& program : kPrograms) {
    const std::string name = nameOf(program);
    SCOPED_TRACE(name);
    const std::string page = dir_ + "/" + name + ".1";
    std::ofstream(page) << run({program, "--manual-page"}).out;
    const std::string shown =
        bash("MANWIDTH=200 MANPAGER=cat man -l " + page + " 2>&1 | col -b");
    const std::size_t synopsis = shown.find("SYNOPSIS\n");
    ASSERT_NE(synopsis, std::string::npos) << shown;
    const std::size_t end = shown.find("DESCRIPTION\n", synopsis);
    const std::string section = shown.substr(synopsis, end - synopsis);
    std::vector<std::string> usages;
    const std::string help = run({program, "--help"}).out;
    for (std::size_t at = 0;
         (at = help.find("usage: ", at)) != std::string::npos; at += 7) {
      usages.push_back(help.substr(at + 7, help.find('\n', at) - at - 7));
    }
    if (name == "pelmot") {
      for (const auto& row : pelmot::command::protocol()) {
        usages.push_back("pelmot [OPTIONS] " + row.synopsis());
      }
    }
    ASSERT_FALSE(usages.empty());
    for (const std::string& usage : usages) {
      const std::size_t at = section.find("       " + usage + "\n");
      EXPECT_NE(at, std::string::npos) << usage << "\n" << section;
      // Once: the program's usage lines often repeat its commands'.
      EXPECT_EQ(section.find("       " + usage + "\n", at + 1),
                std::string::npos)
          << usage << "\n"
          << section;
    }
    for (const char* title : {"\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nFILES\n",
                              "\nEXAMPLES\n", "\nSEE ALSO\n"}) {
      EXPECT_NE(shown.find(title), std::string::npos) << title;
    }
    for (const std::string& other : kPrograms) {
      if (other == program) continue;
      EXPECT_NE(shown.find(nameOf(other) + "(1)"), std::string::npos);
    }
    // Every '-' written as roff's "\-", which a man in a UTF-8 locale may
    // otherwise show as a hyphen, so that an option copied from the page
    // would not work.
    const std::string source = slurp(page);
    for (std::size_t at = 0; (at = source.find('-', at)) != std::string::npos;
         ++at) {
      ASSERT_TRUE(at > 0 && source[at - 1] == '\\')
          << source.substr(source.rfind('\n', at) + 1,
                           source.find('\n', at) - source.rfind('\n', at));
    }
    // Built at build time, the same page.
    EXPECT_EQ(slurp(std::string(PELMOT_PAGES_DIR) + "/" + name + ".1"),
              slurp(page));
  }
}

// Completion offers the commands, the options and, where a command takes
// files, the files; the words come from the same command line.
TEST_F(CommandLines, BashCompletionOffersCommandsOptionsAndFiles) {
  std::ofstream(dir_ + "/scene-a.json") << "{}";
  std::ofstream(dir_ + "/scene-b.json") << "{}";
  const auto complete = [&](const std::string& program,
                            const std::string& words) {
    const std::string script = dir_ + "/" + nameOf(program) + ".bash";
    std::ofstream(script) << run({program, "--bash-completion"}).out;
    return bash("cd " + dir_ + " && source " + script + " && COMP_WORDS=(" +
                words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _" +
                [&] {
                  std::string f = nameOf(program);
                  for (char& c : f) c = c == '-' ? '_' : c;
                  return f;
                }() +
                " && printf '%s\\n' \"${COMPREPLY[@]}\" | sort");
  };
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot ta"), "tap\ntap-app\ntap-sheet\n");
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot --so"), "--socket\n");
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot draw --rep"), "--reply\n");
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot tap 0 ''"), "\n");
  const std::string all = complete(PELMOT_BIN, "pelmot ''");
  for (const auto& row : pelmot::command::protocol()) {
    EXPECT_NE(all.find(std::string(row.word) + "\n"), std::string::npos)
        << row.word;
  }
  EXPECT_EQ(complete(PELMOT_SCENE_BIN, "pelmot-scene check scene-"),
            "scene-a.json\nscene-b.json\n");
  EXPECT_EQ(complete(PELMOT_SCENE_BIN, "pelmot-scene import -o scene-a"),
            "scene-a.json\n");
  EXPECT_EQ(complete(PELMOT_RUNNER_BIN, "pelmot-runner --scene scene-b"),
            "scene-b.json\n");
  EXPECT_EQ(complete(PELMOT_RUNNER_BIN, "pelmot-runner --fa"),
            "--fast\n--faults\n");
  // A flag takes no value: what follows it is completed as ever.
  EXPECT_EQ(complete(PELMOT_RUNNER_BIN, "pelmot-runner --fast --sc"),
            "--scene\n");
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot --pretty ta"),
            "tap\ntap-app\ntap-sheet\n");
  // Where a directory is asked for, directories alone.
  fs::create_directory(dir_ + "/scene-run");
  EXPECT_EQ(complete(PELMOT_BIN, "pelmot report scene-"), "scene-run\n");
  EXPECT_EQ(complete(PELMOT_RUNNER_BIN, "pelmot-runner --trace scene-"),
            "scene-run\n");
  EXPECT_EQ(complete(PELMOT_SCENE_BIN, "pelmot-scene check scene-"),
            "scene-a.json\nscene-b.json\nscene-run\n");
}

// `cmake --install` puts the pages and the completion where man and bash
// look for them.
TEST_F(CommandLines, InstallPutsThePagesAndCompletionInPlace) {
  const std::string prefix = dir_ + "/prefix";
  const Outcome installed = run(
      {"/usr/bin/cmake", "--install", PELMOT_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err << installed.out;
  for (const std::string& program : kPrograms) {
    const std::string name = nameOf(program);
    SCOPED_TRACE(name);
    const std::string page = prefix + "/share/man/man1/" + name + ".1";
    EXPECT_EQ(slurp(page), run({program, "--manual-page"}).out);
    EXPECT_EQ(slurp(prefix + "/share/bash-completion/completions/" + name),
              run({program, "--bash-completion"}).out);
    const std::string shown =
        bash("MANWIDTH=200 MANPAGER=cat man -l " + page + " | col -b");
    EXPECT_NE(shown.find("SYNOPSIS\n       " + name), std::string::npos)
        << shown;
  }
}

}  // namespace
