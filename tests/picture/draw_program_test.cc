// `pelmot draw` and `pelmot-scene draw` as programs, and the README's
// picture of the demo's shop screen, which must stay what they draw.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/picture/xml_check.h"
#include "tests/support/processes.h"
#include "tests/support/stand_in_server.h"

namespace {

using pelmot::picture::testing::XmlReader;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using Outcome = pelmot::testing::ProgramOutcome;

const std::string kDocs = std::string(PELMOT_SOURCE_DIR) + "/docs";

// Googletest builds a new fixture object for every test, so the members below are set up afresh
// each time and no test may count on a file that another one wrote.
class Draw : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> argv) {
    return pelmot::testing::runProgram(std::move(argv), cleanEnvironment(),
                                       dir_);
  }
  // Runs a shell command line, for standard input from a file.
  Outcome shell(const std::string& line) {
    // The line reaches sh as it stands, with nothing quoted, so a caller must join in only paths
    // that the shell reads as one word.
    return run({"/bin/sh", "-c", line});
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a program.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static bool wellFormed(const std::string& svg) {
    // A parse failure is recorded here with the reader's reason, and the false result then fails
    // the caller's own check too. A well-formed document whose root is not svg gives false without
    // that reason.
    XmlReader reader(svg);
    const auto root = reader.read();
    EXPECT_TRUE(root) << reader.error();
    return root && root->tag == "svg";
  }

  pelmot::testing::TempDir temp_{"pelmot-draw"};
  // Members are initialized in the order they are declared, so temp_ must stay above dir_, which
  // is read from it.
  const std::string dir_ = temp_.path();
};

// The README's picture is what `pelmot draw` makes of the demo's shop screen
// as the runner serves it now, and the saved reply beside it is that
// screen's read-app reply; a change to the demo or to the drawing that
// leaves either behind fails here.
TEST_F(Draw, TheReadmePictureIsWhatDrawDrawsOfTheDemo) {
  const std::string socket = dir_ + "/runner.sock";
  const pid_t runner = pelmot::testing::spawnProgram(
      {PELMOT_RUNNER_BIN, "--scene", PELMOT_SOURCE_DIR "/scenes/demo.json",
       "--socket", socket},
      cleanEnvironment(), -1, -1);
  ASSERT_GT(runner, 0);
  // The runner was spawned in the background, so `wait` comes before the commands that read its
  // screen. Its status is not asserted until the runner has ended.
  const Outcome waited = run({PELMOT_BIN, "--socket", socket, "wait"});
  const Outcome reply = run({PELMOT_BIN, "--socket", socket, "read-app",
                             "com.example.shop", "0,0,390,844"});
  const Outcome drawn = run({PELMOT_BIN, "--socket", socket, "draw",
                             "com.example.shop", "0,0,390,844"});
  // The runner is told to quit and is waited for before the outcomes are asserted. A failed ASSERT
  // returns from the test at once, and placed any earlier it would leave the child running.
  run({PELMOT_BIN, "--socket", socket, "quit"});
  EXPECT_EQ(pelmot::testing::waitFor(runner, std::chrono::seconds(10)), 0);
  ASSERT_EQ(waited.status, 0) << waited.out << waited.err;

  ASSERT_EQ(reply.status, 0) << reply.out << reply.err;
  nlohmann::json live = nlohmann::json::parse(reply.out);
  nlohmann::json saved =
      nlohmann::json::parse(slurp(kDocs + "/shop-reply.json"));
  // The "ms" entry is dropped from both sides, so it may differ while every other key must match
  // exactly.
  live.erase("ms");
  saved.erase("ms");
  EXPECT_EQ(live, saved) << "docs/shop-reply.json is out of date; save it "
                            "again from `pelmot read-app com.example.shop "
                            "0,0,390,844` on the demo";

  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(wellFormed(drawn.out));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures; the message
  // says how to renew the file instead.
  EXPECT_TRUE(drawn.out == slurp(kDocs + "/shop.svg"))
      << "docs/shop.svg is out of date; draw it again with\n"
         "  build/default/tools/pelmot draw --reply docs/shop-reply.json "
         "--window 0,0,390,844 -o docs/shop.svg";
  // The saved reply draws the same picture, for a reader without a runner.
  const Outcome fromSaved =
      run({PELMOT_BIN, "draw", "--reply", kDocs + "/shop-reply.json",
           "--window", "0,0,390,844"});
  ASSERT_EQ(fromSaved.status, 0) << fromSaved.err;
  EXPECT_TRUE(fromSaved.out == drawn.out);
}

// Both runs leave out --window, so their pictures are compared with each other and not with
// docs/shop.svg, which is drawn with one.
TEST_F(Draw, SavedRepliesFromAFileOrStandardInput) {
  const std::string reply = kDocs + "/shop-reply.json";
  const std::string picture = dir_ + "/shop.svg";
  const Outcome toFile =
      run({PELMOT_BIN, "draw", "-o", picture, "--reply", reply});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  // With -o the picture goes to the file alone, and standard output must stay empty.
  EXPECT_EQ(toFile.out, "");
  EXPECT_TRUE(wellFormed(slurp(picture)));

  const Outcome fromInput =
      shell(std::string(PELMOT_BIN) + " draw --reply - < " + reply);
  ASSERT_EQ(fromInput.status, 0) << fromInput.err;
  EXPECT_EQ(fromInput.out, slurp(picture));
}

// A request that cannot be sent is bad usage (2); a reply file that cannot
// be read or drawn, or a picture that cannot be written, is a command that
// ran and failed (1).
TEST_F(Draw, UnusableRequestsAndRepliesGiveOneLineAndTheirStatus) {
  // This is valid JSON with "ok" true, so it gets past those checks and is refused for its missing
  // "elements" and "alert".
  const std::string notReply = write("ping.json", R"({"ok":true,"pid":1})");
  const std::string failed =
      write("failed.json", R"({"ok":false,"error":"no sheet","ms":1})");
  struct Case {
    std::vector<std::string> argv;
    int status;
    // A part of the expected message, searched for anywhere in standard error.
    std::string err;
  };
  // ping.json also appears in cases that expect 2. On its own it gives 1, so those cases show that
  // a bad command line is reported ahead of a bad reply.
  const std::vector<Case> cases = {
      {{PELMOT_BIN, "draw", "--reply", notReply},
       1,
       notReply + ": not a read-app, read or read-sheet reply: it has "
                  "neither \"elements\" nor \"alert\""},
      {{PELMOT_BIN, "draw", "--reply", failed},
       1,
       failed + ": the reply reports a failure: no sheet"},
      {{PELMOT_BIN, "draw", "--reply", dir_ + "/missing.json"},
       1,
       "cannot read " + dir_ + "/missing.json"},
      {{PELMOT_BIN, "draw"}, 2, "draw needs <bundle> <x,y,w,h>"},
      {{PELMOT_BIN, "draw", "com.example.shop"}, 2, "draw needs <bundle>"},
      {{PELMOT_BIN, "draw", "com.example.shop", "0,0,390"},
       2,
       "needs four numbers X,Y,W,H, got '0,0,390'"},
      {{PELMOT_BIN, "draw", "--reply", notReply, "com.example.shop"},
       2,
       "no read-app words may follow"},
      {{PELMOT_BIN, "draw", "--window", "1,2", "--reply", notReply},
       2,
       "--window needs four numbers"},
      {{PELMOT_BIN, "draw", "--reply"}, 2, "--reply needs a value"},
      {{PELMOT_BIN, "draw", "--frobnicate", "x"}, 2, "unknown option"},
      {{PELMOT_BIN, "draw", "-o", dir_ + "/no/such/dir.svg", "--reply",
        kDocs + "/shop-reply.json"},
       1,
       "cannot write " + dir_ + "/no/such/dir.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const Outcome outcome = run(c.argv);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    // Exactly one newline means that the message ends its line and that no usage text follows it.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
        << outcome.err;
  }
}

TEST_F(Draw, LiveDrawAsksReadAppAndDrawsTheWindowItNamed) {
  const std::string socket = dir_ + "/r.sock";
  const std::string reply = slurp(kDocs + "/shop-reply.json");
  {
    // The braces end each server before its path is unlinked and used again by the next one. This
    // one gives the saved reply to whatever it is asked, so the check of lines() is what proves
    // the request was right.
    pelmot::testing::StandInServer runner(
        socket, [&reply](const std::string&) { return reply; });
    const Outcome drawn = run({PELMOT_BIN, "--socket", socket, "draw",
                               "com.example.shop", "0,0,390,844"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(runner.lines(), std::vector<std::string>{
                                  "read-app com.example.shop 0,0,390,844\n"});
    EXPECT_TRUE(drawn.out == slurp(kDocs + "/shop.svg"));
  }
  ::unlink(socket.c_str());
  {
    pelmot::testing::StandInServer runner(socket, [](const std::string&) {
      return std::string("{\"ok\":false,\"error\":\"unknown command\"}\n");
    });
    const Outcome refused = run({PELMOT_BIN, "--socket", socket, "draw",
                                 "com.example.shop", "0,0,390,844"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("unknown command"), std::string::npos);
  }
  ::unlink(socket.c_str());
  // The socket file is gone and nobody listens, which has a status of its own, 3, apart from a
  // refusal by the runner (1) and bad usage (2).
  const Outcome nobody = run({PELMOT_BIN, "--socket", socket, "draw",
                              "com.example.shop", "0,0,390,844"});
  EXPECT_EQ(nobody.status, 3);
  EXPECT_NE(nobody.err.find("no runner at " + socket), std::string::npos)
      << nobody.err;
}

TEST_F(Draw, SceneToolDrawsTheWholeScreen) {
  const Outcome drawn =
      run({PELMOT_SCENE_BIN, "draw",
           std::string(PELMOT_SOURCE_DIR) + "/scenes/demo.json"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(wellFormed(drawn.out));
  // The raw output is searched, not the parsed text, so the apostrophe appears in its escaped
  // form.
  EXPECT_NE(drawn.out.find("Don&apos;t Allow"), std::string::npos);

  // The misspelt type sits in the first element of the first app, and the error must point there
  // by its path, /apps/0/tree/0/type.
  const std::string bad =
      write("bad.json",
            R"({"apps": [{"bundle": "a", "tree": [{"type": "buton"}]}]})");
  const Outcome refused = run({PELMOT_SCENE_BIN, "draw", bad});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("/apps/0/tree/0/type"), std::string::npos)
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
}

}  // namespace
