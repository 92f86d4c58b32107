#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/test_support.h"

// A fixture for tests through the real programs: `pelmot-runner` started as
// a process on a socket in a private folder, its standard error kept there,
// driven by the `pelmot` client. A runner a failed test leaves is killed at
// the end. For program tests only: it needs the programs' paths.
namespace pelmot::testing {

class RunnerProcessTest : public ::testing::Test {
 protected:
  explicit RunnerProcessTest(const std::string& prefix = "pelmot-e2e")
      : dir_(prefix),
        socket_(dir_.path() + "/runner.sock"),
        events_(dir_.path() + "/events.jsonl"),
        errPath_(dir_.path() + "/runner.err") {}

  void TearDown() override {
    if (runner_ > 0) {
      kill(runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
      runner_ = -1;
    }
  }

  // Starts the runner on the socket with `args` (such as "--scene", FILE or
  // "--events", events_) and the environment `env`.
  void startRunner(const std::vector<std::string>& args,
                   std::vector<std::string> env = cleanEnvironment()) {
    ASSERT_FALSE(dir_.path().empty());
    std::vector<std::string> argv{PELMOT_RUNNER_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    const int errFd =
        open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    runner_ = spawnProgram(std::move(argv), std::move(env), -1, errFd);
    close(errFd);
    ASSERT_GT(runner_, 0) << "cannot start " << PELMOT_RUNNER_BIN;
  }

  // Runs the client with `args` against the runner's socket.
  ProgramOutcome client(const std::vector<std::string>& args,
                        std::vector<std::string> env = cleanEnvironment()) {
    std::vector<std::string> argv{PELMOT_BIN, "--socket", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(std::move(argv), std::move(env), dir_.path());
  }

  std::string runnerErrors() const { return slurp(errPath_); }

  TempDir dir_;
  const std::string socket_;
  const std::string events_;   // for "--events"
  const std::string errPath_;  // the runner's standard error
  pid_t runner_ = -1;
};

}  // namespace pelmot::testing
