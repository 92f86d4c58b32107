#pragma once

// Starting the project's programs from tests, the way a user or a host does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace pelmot::testing {

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process environment without the runner's variables, plus `extra`
// ("NAME=value" entries).
inline std::vector<std::string> cleanEnvironment(
    const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PELMOT_RUNNER_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct ProgramOutcome {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs a program to its end (at most 20 s), its output kept in files of
// `dir` and its standard input read from `input`, and gives its exit status
// and output.
inline ProgramOutcome runProgram(std::vector<std::string> argv,
                                 std::vector<std::string> env,
                                 const std::string& dir,
                                 const std::string& input = "/dev/null") {
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid =
      spawnProgram(std::move(argv), std::move(env), out, err, input.c_str());
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  ProgramOutcome outcome;
  if (pid < 0) return outcome;
  outcome.status = waitFor(pid, std::chrono::seconds(20));
  outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  return outcome;
}

}  // namespace pelmot::testing
