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

class WrongPaths : public RunnerProcessTest {
 protected:
  WrongPaths() : RunnerProcessTest("pelmot-wrong-paths") {}
};

TEST_F(WrongPaths, ADirectoryWhereAFileOrSocketIsWantedIsNamedAsSuch) {
  const std::string folder = dir_.path() + "/folder";
  fs::create_directory(folder);
  const std::string reply = dir_.path() + "/reply.json";
  std::ofstream(reply) << R"({"ok":true,"web":0,"elements":[]})";
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string error;  // the whole first line of standard error
  };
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
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.error);
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

}  // namespace
}  // namespace pelmot::testing
