// The programs given a directory where they want a file or a socket say so,
// with the exit status of bad usage (or, for the runner's socket, of a socket
// it cannot set up).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace pelmot::testing {
namespace {

namespace fs = std::filesystem;

// Adds no state of its own: the dir_ and socket_ that the tests use come from the base class.
// GoogleTest builds a new fixture object for each test.
class WrongPaths : public RunnerProcessTest {
 protected:
  WrongPaths() : RunnerProcessTest("pelmot-wrong-paths") {}
};

TEST_F(WrongPaths, ADirectoryWhereAFileOrSocketIsWantedIsNamedAsSuch) {
  const std::string folder = dir_.path() + "/folder";
  // All the cases below share this one directory, which starts out empty.
  fs::create_directory(folder);
  const std::string reply = dir_.path() + "/reply.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any program is started. The reply has to be there for the case that passes both it
  // and -o, so that the directory given to -o is what gets refused.
  std::ofstream(reply) << R"({"ok":true,"web":0,"elements":[]})";
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string error;  // the whole first line of standard error
  };
  // The rows that test -o also name a real input, so the output path is the only wrong one.
  // PELMOT_SOURCE_DIR must be a string literal, as it is joined to the text after it at compile
  // time.
  const std::vector<Case> cases = {
      {{PELMOT_BIN, "draw", "--reply", folder},
       1,
       "pelmot: " + folder + ": is a directory, not a reply file"},
      {{PELMOT_BIN, "draw", "--reply", reply, "-o", folder},
       1,
       "pelmot: " + folder + ": is a directory, not a picture file"},
      {{PELMOT_BIN, "--socket", folder, "ping"},
       2,
       "pelmot: " + folder +
           " is a directory, not the runner's socket (see pelmot --help)"},
      {{PELMOT_RUNNER_BIN, "--socket", folder},
       1,
       "pelmot-runner: cannot listen on " + folder +
           ": it is a directory, not a socket"},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--scene", folder},
       2,
       "pelmot-runner: " + folder + ": is a directory, not a scene file"},
      {{PELMOT_SCENE_BIN, "import", folder},
       1,
       "pelmot-scene: " + folder + ": is a directory, not a capture file"},
      {{PELMOT_SCENE_BIN, "draw", "-o", folder,
        PELMOT_SOURCE_DIR "/scenes/demo.json"},
       1,
       "pelmot-scene: " + folder + ": is a directory, not a picture file"},
      {{PELMOT_SCENE_BIN, "import", "-o", folder,
        PELMOT_SOURCE_DIR "/tests/platform/data/captures/wrapper.xml"},
       1,
       "pelmot-scene: " + folder + ": is a directory, not a scene file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const ProgramOutcome outcome =
        runProgram(c.argv, cleanEnvironment(), dir_.path());
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Only the first line is compared, so more text may follow it. If there is no newline, find
    // returns npos and substr keeps the whole text.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.error);
    // The refused directory must still be there afterwards, both as part of the behaviour tested
    // and because the later cases use it again.
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

// A file that never ends, as a scene, fault schedule or capture, is refused
// with one line as soon as it has passed the most such a file may hold.
TEST_F(WrongPaths, AFileThatNeverEndsIsRefusedAtItsSizeCap) {
  // Follows the program name and the input as it was given: for "-" the runner's line reads
  // "pelmot-runner: -: larger than 128 MiB, the most a scene file may hold". The import cases have
  // a lower cap, 32 MiB, and spell out their own text.
  const std::string scene =
      ": larger than 128 MiB, the most a scene file may hold";
  const std::string faults =
      ": larger than 128 MiB, the most a fault file may hold";
  struct Case {
    std::vector<std::string> argv;
    std::string input;  // standard input
    int status;
    std::string error;  // the whole of standard error
  };
  // An endless input arrives either as a named file, with /dev/null as standard input, or through
  // "-", with /dev/zero as standard input.
  const std::vector<Case> cases = {
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--scene", "/dev/zero"},
       "/dev/null",
       2,
       "pelmot-runner: /dev/zero" + scene},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--faults", "/dev/zero"},
       "/dev/null",
       2,
       "pelmot-runner: /dev/zero" + faults},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--scene", "-"},
       "/dev/zero",
       2,
       "pelmot-runner: -" + scene},
      {{PELMOT_RUNNER_BIN, "--socket", socket_, "--faults", "-"},
       "/dev/zero",
       2,
       "pelmot-runner: -" + faults},
      {{PELMOT_SCENE_BIN, "check", "/dev/zero"},
       "/dev/null",
       1,
       "pelmot-scene: /dev/zero" + scene},
      {{PELMOT_SCENE_BIN, "check", "-"},
       "/dev/zero",
       1,
       "pelmot-scene: -" + scene},
      {{PELMOT_SCENE_BIN, "draw", "/dev/zero"},
       "/dev/null",
       1,
       "pelmot-scene: /dev/zero" + scene},
      {{PELMOT_SCENE_BIN, "import", "/dev/zero"},
       "/dev/null",
       1,
       "pelmot-scene: /dev/zero: larger than 32 MiB, the most a page source "
       "may hold"},
      {{PELMOT_SCENE_BIN, "import", "-"},
       "/dev/zero",
       1,
       "pelmot-scene: -: larger than 32 MiB, the most a page source may hold"},
  };
  for (const Case& c : cases) {
    // The last argument alone would not tell the cases apart, so the one before it is added, as in
    // "--scene -" and "--faults -". Each argv therefore needs at least two entries, or the
    // unsigned index would wrap.
    SCOPED_TRACE(c.argv[c.argv.size() - 2] + " " + c.argv.back());
    const ProgramOutcome outcome =
        runProgram(c.argv, cleanEnvironment(), dir_.path(), c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Unlike the directory test, this compares all of standard error, so a second line would fail
    // it. The table leaves out the final newline.
    EXPECT_EQ(outcome.err, c.error + "\n");
    // A runner that refuses its scene or faults must leave no socket behind. The pelmot-scene
    // cases are not given this path.
    EXPECT_FALSE(fs::exists(socket_));
  }
}

}  // namespace
}  // namespace pelmot::testing
