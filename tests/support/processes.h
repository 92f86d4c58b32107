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

// Starts argv[0] with `env`, standard input from `input` (/dev/null unless
// told) and standard output and error on the given descriptors (-1:
// inherited). The pid, or -1.
inline pid_t spawnProgram(std::vector<std::string> argv,
                          std::vector<std::string> env, int outFd = -1,
                          int errFd = -1, const char* input = "/dev/null") {
  const auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` up to `limit`; kills it when it still runs then. The exit
// status, or -1 when it was killed or died of a signal. The wait is on the
// process's own descriptor, woken the moment it exits; where the system
// has none, by looking every 10 ms.
inline int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    pollfd ended{process, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
    ::close(process);
    if (ready == 1 && waitpid(pid, &status, 0) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
