// The alert commands through the real programs: the runner serving the demo
// scene on a socket, driven by the command-line client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn below, so that the runner and the client start with the test's own
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  int exitCode = -1;  // -1 when killed or not started
  std::string out;
};

// Starts argv[0], which is used as a path and not looked up in PATH, and gives its pid, or -1 on
// failure. A negative outFd or errFd leaves that stream shared with the test; the caller still
// owns both descriptors and closes its copies.
pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a child that reads it sees the end at once instead of waiting on
  // the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the posix_spawn call; the null added after
  // them ends the list.
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` up to `limit`; kills it when it is still running then.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop check the
  // deadline between short sleeps.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only a normal exit has an exit code; death by a signal gives -1, just as a timeout does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the client with `args` and gives its exit code and standard output.
Outcome client(const std::string& socket,
               const std::vector<std::string>& args) {
  std::vector<std::string> argv{PELMOT_BIN, "--socket", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = spawn(argv, pipeFds[1], -1);
  // The test's copy of the write end has to go, or the read below would never see the end of the
  // output after the client exits.
  close(pipeFds[1]);
  Outcome outcome;
  if (pid < 0) {
    close(pipeFds[0]);
    return outcome;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  // Output is drained before the exit is awaited, as a client that filled the pipe would otherwise
  // block and never finish. Each poll lasts at most 100 ms, so the deadline is noticed even when
  // nothing arrives.
  while (Clock::now() < deadline) {
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  // The client gets another five seconds to exit after its output ends or the 30 seconds pass,
  // then it is killed.
  outcome.exitCode = waitFor(pid, std::chrono::seconds(5));
  return outcome;
}

nlohmann::json replyOf(const Outcome& outcome) {
  return nlohmann::json::parse(outcome.out, nullptr,
                               /*allow_exceptions=*/false);
}

class AlertEndToEnd : public ::testing::Test {
 protected:
  // Gives each test its own directory, socket and runner. Spawning does not wait for the socket,
  // so a test has to wait for the runner before its first command.
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "pelmot-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    socket_ = dir_ + "/runner.sock";
    errPath_ = dir_ + "/runner.err";
    // The runner's standard error goes to a file, so that failure messages can quote it through
    // runnerErrors().
    int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    runner_ =
        spawn({PELMOT_RUNNER_BIN, "--scene",
               PELMOT_SOURCE_DIR "/scenes/demo.json", "--socket", socket_},
              -1, errFd);
    close(errFd);
    ASSERT_GT(runner_, 0) << "cannot start " << PELMOT_RUNNER_BIN;
  }

  void TearDown() override {
    // A runner left over by a failed test is stopped here.
    if (runner_ > 0) {
      kill(runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string runnerErrors() const {
    std::ifstream in(errPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string socket_;
  std::string errPath_;
  // Positive only while there is a runner for TearDown to kill and reap.
  pid_t runner_ = -1;
};

// The steps share one runner and depend on their order: the tap is what makes the second read find
// no alert.
TEST_F(AlertEndToEnd, ReadTapAllowReadAgainQuit) {
  Outcome waited = client(socket_, {"wait"});
  ASSERT_EQ(waited.exitCode, 0) << waited.out << "\nrunner: " << runnerErrors();

  Outcome before = client(socket_, {"read"});
  ASSERT_EQ(before.exitCode, 0) << before.out;
  nlohmann::json alert = replyOf(before)["alert"];
  ASSERT_TRUE(alert.is_object()) << before.out;
  std::vector<std::string> labels;
  for (const auto& button : alert["buttons"])
    labels.push_back(button.value("label", ""));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Allow"), labels.end())
      << before.out;

  Outcome tapped = client(socket_, {"tap", "0", "Allow"});
  EXPECT_EQ(tapped.exitCode, 0) << tapped.out;
  EXPECT_EQ(replyOf(tapped)["tapped"], "Allow") << tapped.out;

  Outcome after = client(socket_, {"read"});
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_TRUE(replyOf(after)["alert"].is_null()) << after.out;

  Outcome quit = client(socket_, {"quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.out;
  // The client's exit code covers only the request; this checks that the runner process itself
  // ends, with code 0, within ten seconds.
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  // waitFor has reaped the process, and the system may reuse its pid, so TearDown must not signal
  // it.
  runner_ = -1;
  // A runner that quits must also remove its socket file.
  EXPECT_FALSE(fs::exists(socket_));
}

}  // namespace
