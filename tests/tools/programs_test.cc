// pelmot-runner and pelmot as programs: started, driven and stopped the way
// a user or a host would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/stand_in_server.h"

namespace {

namespace fs = std::filesystem;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using pelmot::testing::spawnProgram;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

class Programs : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. Without the check, an empty directory would put the
  // socket at /r.sock, in the root of the file system.
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "no temporary directory";
    socket_ = dir_ + "/r.sock";
  }

  void TearDown() override {
    // The guard matters: kill with pid -1 would signal every process this user may signal. The
    // waitpid after it collects the killed child so that no zombie stays behind.
    if (runner_ > 0) {
      kill(runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
  }

  // Runs a program to its end (at most 20 s) with output in files.
  Outcome run(std::vector<std::string> argv,
              std::vector<std::string> env = cleanEnvironment()) {
    return pelmot::testing::runProgram(std::move(argv), std::move(env), dir_);
  }

  // The socket option comes first and the caller's words follow, so a test can pass further
  // options such as --timeout or --pretty ahead of the command.
  Outcome client(std::vector<std::string> args) {
    std::vector<std::string> argv{PELMOT_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  // Returns as soon as the process is spawned, not when it listens, so callers run the client's
  // `wait` next. The assertion at the end leaves only this helper; a test goes on after it fails
  // and is stopped by its own check on `wait`.
  void startRunner(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{PELMOT_RUNNER_BIN, "--socket", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string errPath = dir_ + "/runner.err";
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    runner_ = spawnProgram(
        argv, cleanEnvironment({"PELMOT_RUNNER_VERSION=9.9"}), -1, err);
    // The child has its own copy of the descriptor by now; this one would only leak in the test
    // process.
    close(err);
    ASSERT_GT(runner_, 0);
  }

  pelmot::testing::TempDir temp_{"pelmot-programs"};
  // Initialised from `temp_`, and `bin`-like paths below from it, so `temp_` has to stay declared
  // first: members are initialised in the order of their declaration.
  const std::string dir_ = temp_.path();
  std::string socket_;
  // Above zero only while there is a runner the teardown must still kill and collect.
  pid_t runner_ = -1;
};

// Output that is not JSON gives a discarded value instead of a parse exception; looking up a key
// in it then throws, which fails the test. A key missing from a real reply reads as null and so
// differs from the expected value.
nlohmann::json replyOf(const Outcome& outcome) {
  return nlohmann::json::parse(outcome.out, nullptr, false);
}

// One session from start to exit, in an order that counts: the commands need the runner alive, and
// the last ping needs it gone. It also tells apart the client's exit statuses 0 for an ok reply, 1
// for an error reply and 3 when nobody answers.
TEST_F(Programs, WaitPingRawTapAndQuit) {
  startRunner({"--events", dir_ + "/events.jsonl"});
  const Outcome waited = client({"--timeout", "20", "wait"});
  ASSERT_EQ(waited.status, 0) << waited.err << slurp(dir_ + "/runner.err");

  const Outcome ping = client({"ping"});
  EXPECT_EQ(ping.status, 0);
  // The pid in the reply is the spawned one, so the answer comes from this very process and not
  // from another runner.
  EXPECT_JSON(replyOf(ping)["pid"], runner_) << ping.out;
  EXPECT_EQ(replyOf(ping)["version"], "9.9");

  // Spaces around a raw line do no harm, but command words are case-sensitive: PING reaches the
  // runner and comes back as an error reply, hence status 1.
  const Outcome raw = client({"--raw", "  ping  "});
  EXPECT_EQ(raw.status, 0) << raw.out;
  const Outcome unknown = client({"--raw", "PING"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(replyOf(unknown)["error"], "unknown command") << unknown.out;

  // The label travels percent-encoded: its space does not split it.
  const Outcome tap = client({"tap", "0", "Don't Allow"});
  EXPECT_EQ(tap.status, 0) << tap.out;
  EXPECT_EQ(replyOf(tap)["tapped"], "Don't Allow") << tap.out;
  EXPECT_NE(slurp(dir_ + "/events.jsonl"), "");

  const Outcome pretty = client({"--pretty", "ping"});
  EXPECT_EQ(pretty.status, 0);
  EXPECT_NE(pretty.out.find("\n  \"ok\": true"), std::string::npos)
      << pretty.out;

  const Outcome quit = client({"quit"});
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
  // The exit status has been collected, so the pid may be given to another process; the teardown
  // must not signal it.
  runner_ = -1;
  EXPECT_FALSE(fs::exists(socket_));
  // The runner removed its socket file on the way out, which is why the reason given is a missing
  // file and not a refused connection.
  const Outcome gone = client({"ping"});
  EXPECT_EQ(gone.status, 3);
  EXPECT_NE(gone.err.find("no runner at " + socket_ +
                          " (No such file or directory): start one with "
                          "`pelmot-runner` or `make run`"),
            std::string::npos)
      << gone.err;
}

// SIGINT must end in an orderly exit: status 0 and no socket file left. The `wait` comes first
// because a signal that arrives before a program has arranged to handle it simply kills it.
TEST_F(Programs, InterruptAsksTheRunnerToQuit) {
  startRunner();
  ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0);
  kill(runner_, SIGINT);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
  runner_ = -1;
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Programs, ClientEncodesLabelsAndTextsOnly) {
  // Answers every connection with the line it got.
  pelmot::testing::StandInServer echo(socket_, [](const std::string& line) {
    // The ok field makes the client exit with 0. The line is echoed with its newline, so the
    // comparison below adds one to the expected text.
    return nlohmann::json{{"ok", true}, {"line", line}}.dump() + "\n";
  });
  // Each case pairs the client's words with the line expected on the socket. Encoding goes byte by
  // byte over UTF-8: ä is the two bytes C3 A4 and becomes %C3%A4, and in the same text the space,
  // plus, percent sign and newline become %20, %2B, %25 and %0A. Letters and the hyphen of E-mail
  // stay. Bundles go out as typed, even `com.a b` with its space, and so do numbers, points and
  // the whole --raw line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"tap", "0", "Don't Allow"}, "tap 0 Don%27t%20Allow"},
      {{"tap-sheet", "com.a b", "1", "Not Now"},
       "tap-sheet com.a b 1 Not%20Now"},
      {{"tap-app", "com.a,com.b", "0,0,390,844", "0", "Sign in", "10,20"},
       "tap-app com.a,com.b 0,0,390,844 0 Sign%20in 10,20"},
      {{"type-app", "com.a", "0,0,390,844", "-1", "E-mail", "ä b+c%\n"},
       "type-app com.a 0,0,390,844 -1 E-mail %C3%A4%20b%2Bc%25%0A"},
      {{"type-app", "com.a", "0,0,390,844", "0", "Full name",
        "\"hi\" \U0001F642"},
       "type-app com.a 0,0,390,844 0 Full%20name %22hi%22%20%F0%9F%99%82"},
      {{"swipe-app", "com.a", "0,0,390,844", "0", "-300.5", "10,20"},
       "swipe-app com.a 0,0,390,844 0 -300.5 10,20"},
      {{"read-app", "com.a", "0,0,1,1"}, "read-app com.a 0,0,1,1"},
      {{"--raw", "tap 0 Don't Allow"}, "tap 0 Don't Allow"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    const Outcome outcome = client(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(replyOf(outcome)["line"], line + "\n") << outcome.out;
  }
}

// The check happens in the client: a malformed word ends it with status 2 and an empty standard
// output. The server would answer ok to anything, so a line that slipped through would show as
// status 0.
TEST_F(Programs, ClientRefusesAMalformedShapeBeforeSending) {
  pelmot::testing::StandInServer echo(socket_, [](const std::string& line) {
    return nlohmann::json{{"ok", true}, {"line", line}}.dump() + "\n";
  });
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the sentence, after "pelmot: "
  };
  // Each case breaks one word and names it in the error. 1e999 has the form of a number but is
  // beyond the range of a double, so it is not finite; nan does not count as a number and a lone
  // plus sign has no digits. For swipe-app the word after the screen is dx and the next is dy, so
  // `10,0` is refused as dx.
  const std::vector<Case> cases = {
      {{"read-app", "com.example.shop", "0,0,390"},
       "read-app's <x,y,w,h> must be four numbers x,y,w,h, got '0,0,390'"},
      {{"read-app", "com.example.shop", "0,0,nan,1"},
       "read-app's <x,y,w,h> must be four numbers x,y,w,h, got '0,0,nan,1'"},
      {{"tap", "first", "Allow"},
       "tap's <n> must be a whole number in decimal, got 'first'"},
      {{"tap-sheet", "com.a", "1.5", "Not Now"},
       "tap-sheet's <n> must be a whole number in decimal, got '1.5'"},
      // A point the runner would let go as none is no point either.
      {{"tap-app", "com.a", "0,0,390,844", "0", "Close", "10"},
       "tap-app's <x,y> must be two numbers x,y, got '10'"},
      {{"swipe-app", "com.a", "0,0,390,844", "0", "1e999"},
       "swipe-app's <dy> must be a finite number of points, got '1e999'"},
      {{"swipe-app", "com.a", "0,0,390,844", "10,0", "0"},
       "swipe-app's <dx> must be a finite number of points, got '10,0'"},
      {{"type-app", "com.a", "0,0,390,844", "+", "E-mail", "x"},
       "type-app's <n> must be a whole number in decimal, got '+'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome outcome = client(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // Position 0 means that nothing precedes the message, and the opening of the help hint right
    // after the sentence pins the sentence to its last word.
    EXPECT_EQ(outcome.err.find("pelmot: " + c.err + " (see pelmot "), 0u)
        << outcome.err;
  }
  // Checked once after the loop, so it covers all the cases: none of them put a line on the
  // socket.
  EXPECT_TRUE(echo.lines().empty());
  // What reads as its kind goes out as typed: pieces that are no number
  // are skipped by the runner too.
  const Outcome sent = client({"read-app", "com.a", "10,x,20,300,400"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  // Without the x, the four numbers 10, 20, 300 and 400 remain, which is enough for the client; it
  // still sends the x along unchanged.
  EXPECT_EQ(echo.lines(),
            std::vector<std::string>{"read-app com.a 10,x,20,300,400\n"});
}

// No runner is started here. Status 2 stands for words the client cannot use, found before it
// connects, and status 3 for a runner that is missing or does not answer in time.
TEST_F(Programs, ClientUsageAndConnectionErrors) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  // The path of 104 bytes is the shortest one over the limit of 103. The --help case expects an
  // empty text, which is found in any output, so only its status is tested.
  const std::vector<Case> cases = {
      {{PELMOT_BIN, "--socket", "", "ping"}, 2, "no socket path"},
      {{PELMOT_BIN, "--socket", std::string(104, 'p'), "ping"},
       2,
       "pelmot: the socket path is longer than 103 bytes: " +
           std::string(104, 'p')},
      {{PELMOT_BIN, "--print-socket", "ping"}, 2, "nothing may follow"},
      {{PELMOT_BIN, "--socket", socket_}, 2, "no command"},
      {{PELMOT_BIN, "--socket", socket_, "--frobnicate", "ping"},
       2,
       "unknown option"},
      {{PELMOT_BIN, "--socket", socket_, "--timeout", "soon", "ping"},
       2,
       "--timeout"},
      {{PELMOT_BIN, "--socket", socket_, "--raw"}, 2, "needs a value"},
      {{PELMOT_BIN, "--socket", socket_, "ping"}, 3, "no runner at"},
      {{PELMOT_BIN, "--socket", socket_, "--timeout", "0.3", "wait"},
       3,
       "did not answer"},
      {{PELMOT_BIN, "--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const Outcome outcome = run(c.argv);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

// The client picks its path in this order: PELMOT_RUNNER_SOCKET, then a per-user name in
// XDG_RUNTIME_DIR, then the same name in /tmp when that variable is empty. The user id in the name
// keeps users who share /tmp apart.
TEST_F(Programs, ClientFindsTheRunnerWhereMakeRunPutsIt) {
  // Without --socket and PELMOT_RUNNER_SOCKET, the per-user path that
  // tools/run-demo hands to the runner.
  const std::vector<std::string> env =
      cleanEnvironment({"XDG_RUNTIME_DIR=" + dir_});
  const std::string expected =
      dir_ + "/pelmot-" + std::to_string(::getuid()) + ".sock";
  const Outcome where = run({PELMOT_BIN, "--print-socket"}, env);
  EXPECT_EQ(where.status, 0) << where.err;
  EXPECT_EQ(where.out, expected + "\n");
  const Outcome noRuntime = run({PELMOT_BIN, "--print-socket"},
                                cleanEnvironment({"XDG_RUNTIME_DIR="}));
  EXPECT_EQ(noRuntime.out,
            "/tmp/pelmot-" + std::to_string(::getuid()) + ".sock\n");
  const Outcome named =
      run({PELMOT_BIN, "--print-socket"},
          cleanEnvironment(
              {"XDG_RUNTIME_DIR=" + dir_, "PELMOT_RUNNER_SOCKET=" + socket_}));
  EXPECT_EQ(named.out, socket_ + "\n");

  // Before any runner exists, the failure itself shows that a real command looks at the same path
  // that --print-socket prints.
  const Outcome none = run({PELMOT_BIN, "ping"}, env);
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("no runner at " + expected), std::string::npos)
      << none.err;

  // The runner is told the path outright while the client gets only the environment, so the two
  // meet only if the client works out the same path.
  runner_ = spawnProgram({PELMOT_RUNNER_BIN, "--socket", expected},
                         cleanEnvironment(), -1, -1);
  ASSERT_GT(runner_, 0);
  EXPECT_EQ(run({PELMOT_BIN, "--timeout", "20", "wait"}, env).status, 0);
  EXPECT_JSON(replyOf(run({PELMOT_BIN, "ping"}, env))["pid"], runner_);
  EXPECT_EQ(run({PELMOT_BIN, "quit"}, env).status, 0);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
  runner_ = -1;
}

TEST_F(Programs, RunnerServesWhereTheClientLooksAndSaysWhere) {
  // Neither --socket nor PELMOT_RUNNER_SOCKET (or an empty one): both
  // programs take the same per-user path.
  std::vector<std::string> env;
  // Any inherited entry is dropped before the test's own is added: with two entries of one name,
  // it would be unclear which of them a program reads.
  for (const std::string& entry : cleanEnvironment()) {
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + dir_);
  const std::string expected =
      dir_ + "/pelmot-" + std::to_string(::getuid()) + ".sock";
  // The second pass sets the variable to an empty text, which has to act like leaving it out. The
  // client runs without the variable in both passes, so it keeps looking at the default path.
  for (const bool emptyVariable : {false, true}) {
    SCOPED_TRACE(emptyVariable);
    std::vector<std::string> runnerEnv = env;
    if (emptyVariable) runnerEnv.push_back("PELMOT_RUNNER_SOCKET=");
    const std::string errPath = dir_ + "/default.err";
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    runner_ = spawnProgram({PELMOT_RUNNER_BIN}, runnerEnv, -1, err);
    close(err);
    ASSERT_GT(runner_, 0);
    // The line comes once it listens: a tool can wait for it.
    const std::string said = "pelmot-runner: serving on " + expected +
                             " (pid " + std::to_string(runner_) + ")\n";
    std::string line;
    // Polls for up to 10 s, 1000 times 10 ms. The whole file is compared, so a half-written line
    // just means another turn, and anything else on standard error makes the check after the loop
    // fail.
    for (int i = 0; i < 1000 && line != said; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      line = slurp(errPath);
    }
    EXPECT_EQ(line, said);
    EXPECT_TRUE(fs::is_socket(expected));
    // No `wait` is needed before this ping, because the line just read promises that the runner is
    // already listening.
    EXPECT_JSON(replyOf(run({PELMOT_BIN, "ping"}, env))["pid"], runner_);
    EXPECT_EQ(run({PELMOT_BIN, "quit"}, env).status, 0);
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
    runner_ = -1;
    EXPECT_FALSE(fs::exists(expected));
  }
}

TEST_F(Programs, PrettyRepliesKeepEachFrameOnOneLine) {
  startRunner();
  ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0);
  const Outcome pretty = client({"--pretty", "read", "com.example.shop"});
  EXPECT_EQ(pretty.status, 0);
  // The spaces before the key pin the depth of this frame; the check on the button's frame below
  // leaves its indentation open.
  EXPECT_NE(pretty.out.find("\n    \"frame\": [52.0, 322.0, 286.0, 200.0],\n"),
            std::string::npos)
      << pretty.out;
  EXPECT_NE(pretty.out.find("\"frame\": [195.0, 478.0, 143.0, 44.0],\n"),
            std::string::npos)
      << pretty.out;
  // Lists of texts and objects are still one item a line.
  EXPECT_NE(pretty.out.find("\"texts\": [\n      \""), std::string::npos)
      << pretty.out;
  // The same reply as the compact line, only laid out.
  const Outcome compact = client({"read", "com.example.shop"});
  nlohmann::json a = replyOf(pretty), b = replyOf(compact);
  // The two replies come from separate requests, so their `ms` may differ; everything else has to
  // be equal.
  a.erase("ms");
  b.erase("ms");
  EXPECT_EQ(a, b);
  // The exit is not awaited here. `runner_` keeps its pid, and the teardown kills and collects the
  // process if it is still there.
  EXPECT_EQ(client({"quit"}).status, 0);
}

// Each of these starts must end by itself: 2 for a flag, path or scene that cannot be used, 1 when
// the words are fine but listening fails. A runner that wrongly began to serve would not exit with
// the expected status.
TEST_F(Programs, RunnerRefusesBadScenesAndFlags) {
  const std::string badScene = dir_ + "/bad.json";
  // Valid JSON whose bundle is a number instead of a text, so it is the content that is refused
  // and not the syntax.
  std::ofstream(badScene) << R"({"apps": [{"bundle": 5}]})";
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--scene", badScene},
       {},
       2,
       "bad.json"},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--scene", dir_ + "/none"},
       {},
       2,
       "none"},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--loud"},
       {},
       2,
       "pelmot-runner: unknown option '--loud'"},
      {{PELMOT_RUNNER_BIN, "--scene"}, {}, 2, "needs a value"},
      // An empty path is no path: not the environment's, not the default.
      {{PELMOT_RUNNER_BIN, "--socket", ""},
       {"PELMOT_RUNNER_SOCKET=" + socket_},
       2,
       "pelmot-runner: no socket path: --socket needs a path (see "
       "pelmot-runner --help)\n"},
      {{PELMOT_RUNNER_BIN, "--socket="},
       {},
       2,
       "pelmot-runner: --socket needs a value"},
      {{PELMOT_RUNNER_BIN, "--socket", dir_ + "/" + std::string(110, 'x')},
       {},
       2,
       "pelmot-runner: the socket path is longer than 103 bytes: " + dir_ +
           "/" + std::string(110, 'x') + " (see pelmot-runner --help)\n"},
      // A directory at the path cannot be replaced: the reason is said.
      {{PELMOT_RUNNER_BIN, "--socket", dir_},
       {},
       1,
       "pelmot-runner: cannot listen on " + dir_ +
           ": it is a directory, not a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const Outcome outcome = run(c.argv, cleanEnvironment(c.env));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    // One clear line, not a dump.
    EXPECT_LE(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
        << outcome.err;
  }
  // The case with an empty --socket has this path in its environment, so a fallback to the
  // environment would have shown up here as well.
  EXPECT_FALSE(fs::exists(socket_));

  const Outcome help = run({PELMOT_RUNNER_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pelmot-runner"), std::string::npos);
  const Outcome version = run({PELMOT_RUNNER_BIN, "--version"});
  EXPECT_EQ(version.status, 0);
  // This is the version built into the program. The one in a ping reply comes from
  // PELMOT_RUNNER_VERSION instead.
  EXPECT_EQ(version.out, std::string("pelmot-runner ") + PELMOT_VERSION + "\n");
}

TEST_F(Programs, RunnerServesTheSocketFromTheEnvironment) {
  runner_ = spawnProgram({PELMOT_RUNNER_BIN},
                         cleanEnvironment({"PELMOT_RUNNER_SOCKET=" + socket_}),
                         -1, -1);
  ASSERT_GT(runner_, 0);
  EXPECT_EQ(client({"--timeout", "20", "wait"}).status, 0);
  // The test passes no PELMOT_RUNNER_VERSION, so the field is there but empty.
  EXPECT_EQ(replyOf(client({"ping"}))["version"], "");
  EXPECT_EQ(client({"quit"}).status, 0);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
  runner_ = -1;
}

// --socket takes the place of the environment's path in what the runner is
// told, and nothing else: the environment's path is neither served nor
// made, and the rest of the environment (the version) still counts.
TEST_F(Programs, RunnerSocketOptionWinsOverTheEnvironmentsPath) {
  const std::string named = dir_ + "/named.sock";
  const std::string errPath = dir_ + "/both.err";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  runner_ = spawnProgram({PELMOT_RUNNER_BIN, "--fast", "--socket", socket_},
                         cleanEnvironment({"PELMOT_RUNNER_SOCKET=" + named,
                                           "PELMOT_RUNNER_VERSION=3.1"}),
                         -1, err);
  close(err);
  ASSERT_GT(runner_, 0);
  ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0) << slurp(errPath);
  // Compares all of standard error, so a second line, such as a remark about the path that was
  // passed over, would fail the test.
  EXPECT_EQ(slurp(errPath), "pelmot-runner: serving on " + socket_ + " (pid " +
                                std::to_string(runner_) + ")\n");
  EXPECT_EQ(replyOf(client({"ping"}))["version"], "3.1");
  // Looked at while the runner is still serving; after the exit, a socket made here by mistake
  // might already have been removed.
  EXPECT_FALSE(fs::exists(named));
  EXPECT_EQ(client({"quit"}).status, 0);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(5)), 0);
  runner_ = -1;
  EXPECT_FALSE(fs::exists(socket_));
}

}  // namespace
