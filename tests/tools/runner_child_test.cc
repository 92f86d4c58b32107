// A runner started and stopped as the tests and the host-suite benchmark
// start it: ready at its serving line, stopped by quit and an exact wait,
// signals only when those fail, and all of its standard error kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace pelmot::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class RunnerChildTest : public ::testing::Test {
 protected:
  // A stand-in for a runner: a shell script ("$$" its pid, which an exec
  // hands on to the program it becomes).
  std::vector<std::string> script(const std::string& body) {
    return {"/bin/sh", "-c", body};
  }

  TempDir dir_{"pelmot-child"};
  const std::string socket_ = dir_.path() + "/runner.sock";
};

// The real runner: its line comes once it listens, so the first ping after
// it is answered without a retry; quit ends it at once with status 0, and
// the socket file is gone.
TEST_F(RunnerChildTest, TheRunnerServesAtItsLineAndEndsByQuit) {
  RunnerChild child;
  ASSERT_TRUE(child.start({PELMOT_RUNNER_BIN, "--fast", "--socket", socket_},
                          cleanEnvironment(), dir_.path() + "/runner.err"));
  ASSERT_TRUE(child.waitUntilServing(std::chrono::seconds(20), socket_))
      << child.errors();
  // Not on another path, which the line does not name.
  EXPECT_FALSE(child.waitUntilServing(milliseconds(0), socket_ + "x"));
  auto pinged = platform::os::exchange(socket_, "ping\n",
                                       Clock::now() + std::chrono::seconds(5));
  ASSERT_OK(pinged);
  EXPECT_NE(pinged->received.find("\"pid\":" + std::to_string(child.pid())),
            std::string::npos)
      << pinged->received;
  const auto stopping = Clock::now();
  EXPECT_EQ(child.stop(socket_, std::chrono::seconds(5)), 0);
  // Well inside the first limit: no signal was needed.
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(4));
  EXPECT_FALSE(fs::exists(socket_));
  const std::string said = "pelmot-runner: serving on " + socket_ + " (pid " +
                           std::to_string(child.pid()) + ")\n";
  EXPECT_EQ(child.errors(), said);
  EXPECT_EQ(slurp(dir_.path() + "/runner.err"), said);
}

// What the serving line must be: this child's pid, a whole line; a program
// that ends without it is not waited on past its end.
TEST_F(RunnerChildTest, OnlyItsOwnWholeServingLineCounts) {
  struct Case {
    const char* what;
    std::string body;
    bool serves;
  };
  const std::vector<Case> cases = {
      {"its own pid", "echo \"serving on /s (pid $$)\" >&2; exec sleep 30",
       true},
      {"another pid", "echo 'serving on /s (pid 1)' >&2; exec sleep 30", false},
      {"no line end yet",
       "printf \"serving on /s (pid $$)\" >&2; exec sleep 30", false},
      {"ends first", "echo 'cannot listen' >&2; exit 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerChild child;
    ASSERT_TRUE(child.start(script(c.body), cleanEnvironment()));
    const auto asked = Clock::now();
    EXPECT_EQ(child.waitUntilServing(milliseconds(600)), c.serves);
    if (std::string(c.what) == "ends first") {
      // Told by the pipe's end, not by the limit.
      EXPECT_LT(Clock::now() - asked, milliseconds(500));
      EXPECT_EQ(child.stop(socket_, milliseconds(500)), 1);
      EXPECT_EQ(child.errors(), "cannot listen\n");
    }
  }
}

// One that does not take quit gets SIGTERM after the limit; one that also
// ignores SIGTERM gets SIGKILL after as long again.
TEST_F(RunnerChildTest, SignalsOnlyWhenQuitDoesNotEndIt) {
  struct Case {
    const char* what;
    std::string body;
    milliseconds least;
  };
  const std::vector<Case> cases = {
      {"ends at SIGTERM", "echo \"serving on /s (pid $$)\" >&2; exec sleep 30",
       milliseconds(300)},
      {"ignores SIGTERM",
       "trap '' TERM; echo \"serving on /s (pid $$)\" >&2; "
       "while :; do sleep 0.05; done",
       milliseconds(600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerChild child;
    ASSERT_TRUE(child.start(script(c.body), cleanEnvironment()));
    ASSERT_TRUE(child.waitUntilServing(std::chrono::seconds(10)));
    const auto stopping = Clock::now();
    EXPECT_EQ(child.stop(socket_, milliseconds(300)), -1);
    const auto took = Clock::now() - stopping;
    EXPECT_GE(took, c.least);
    EXPECT_LT(took, c.least + std::chrono::seconds(3));
  }
}

// Everything written before the end is there once it has ended, however
// much: the reader is waited for, not raced.
TEST_F(RunnerChildTest, AllOfItsStandardErrorIsKept) {
  // Lines, then a burst as big as the pipe holds just before the end.
  for (int round = 0; round < 5; ++round) {
    RunnerChild child;
    ASSERT_TRUE(child.start(
        script("i=0; while [ $i -lt 200 ]; do echo \"line $i\" >&2; "
               "i=$((i+1)); done; "
               "exec dd if=/dev/zero bs=60000 count=1 status=none >&2"),
        cleanEnvironment()));
    // Its end waited for from outside, as the program tests do.
    EXPECT_EQ(waitFor(child.pid(), std::chrono::seconds(10)), 0);
    const std::string errors = child.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 200);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\0'), 60000);
  }
}

}  // namespace
}  // namespace pelmot::testing
