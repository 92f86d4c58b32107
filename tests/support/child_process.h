#pragma once

// Programs started as children, the way a user or a host starts them, for
// the tests and the benchmarks alike (no GoogleTest here): a plain start,
// an exact wait for an exit, and a runner started and stopped as a host
// does it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"

namespace pelmot::testing {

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

// A descriptor of the process `pid` that polls readable once it has ended,
// or -1 where the system has none.
inline int processDescriptor(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits for `pid` up to `limit`; kills it when it still runs then. The exit
// status, or -1 when it was killed or died of a signal. The wait is on the
// process's own descriptor, woken the moment it exits; where the system
// has none, by looking every 10 ms.
inline int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  const int process = processDescriptor(pid);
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

// `pelmot-runner` started as a host starts it: ready the moment it says
// "serving on PATH (pid N)" on its standard error, read from a pipe as it
// comes (no probing, no fixed sleep); stopped by `quit` and an exact wait
// for its exit, SIGTERM and then SIGKILL only when that does not end it.
// Its standard error is kept, and copied into a file when one is named.
// Signals go through the process's descriptor where the system has one,
// so a pid that someone else has reaped and the system has handed on is
// never signalled. One thread at a time per child; any number of children
// at once.
class RunnerChild {
 public:
  RunnerChild() = default;
  RunnerChild(const RunnerChild&) = delete;
  RunnerChild& operator=(const RunnerChild&) = delete;
  // A runner still there is killed; the reader ends with its pipe.
  ~RunnerChild() {
    if (pid_ > 0 && !reaped_) {
      if (!ended()) signal(SIGKILL);
      (void)reap();
    }
    if (reader_.joinable()) reader_.join();
    if (process_ >= 0) ::close(process_);
  }

  // Starts argv[0] (the runner, with its --socket) with `env` and standard
  // input from `input`, its standard output on `outFd` (-1: inherited) and
  // its standard error into a pipe, copied into `errorsPath` unless empty.
  // False when it cannot be started. Call once.
  bool start(std::vector<std::string> argv, std::vector<std::string> env,
             const std::string& errorsPath = {},
             const char* input = "/dev/null", int outFd = -1) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
    pid_ = spawnProgram(std::move(argv), std::move(env), outFd, pipe[1], input);
    ::close(pipe[1]);
    if (pid_ <= 0) {
      ::close(pipe[0]);
      return false;
    }
    process_ = processDescriptor(pid_);
    FILE* copy =
        errorsPath.empty() ? nullptr : std::fopen(errorsPath.c_str(), "we");
    reader_ = std::thread([this, from = pipe[0], copy] { read(from, copy); });
    return true;
  }

  pid_t pid() const { return pid_; }

  // The path its serving line named; empty before the line.
  std::string servingPath() {
    std::lock_guard<std::mutex> hold(lock_);
    return served_ ? servedPath_ : std::string();
  }

  // Waits up to `limit` for the serving line that names this child's pid
  // (and `path`, unless empty): true once it has come; false when the
  // runner's standard error ended first or time ran out.
  bool waitUntilServing(std::chrono::milliseconds limit,
                        const std::string& path = {}) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, limit, [this] { return served_ || closed_; });
    return served_ && (path.empty() || servedPath_ == path);
  }

  // Ends the runner as a host does: `quit` on `socket` (only once it said
  // it serves), the exact wait for its exit, and past each `limit` SIGTERM
  // and then SIGKILL. Its exit status; -1 when a signal ended it.
  int stop(const std::string& socket,
           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (pid_ <= 0) return -1;
    bool serving = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      serving = served_;
    }
    if (serving) {
      (void)platform::os::exchange(socket, "quit\n",
                                   std::chrono::steady_clock::now() + limit);
    } else {
      signal(SIGTERM);
    }
    for (const int ask : {SIGTERM, SIGKILL, 0}) {
      if (endsWithin(limit) || ask == 0) break;
      signal(ask);
    }
    return reap();
  }

  // What the runner wrote on standard error so far; once it has ended, all
  // of it (the pipe read to its end).
  std::string errors() {
    std::unique_lock<std::mutex> hold(lock_);
    if (pid_ > 0 && ended()) {
      changed_.wait_for(hold, std::chrono::seconds(5),
                        [this] { return closed_; });
    }
    return text_;
  }

 private:
  static constexpr char kServing[] = "serving on ";

  void read(int from, FILE* copy) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (copy != nullptr) {
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), copy);
        std::fflush(copy);
      }
      std::lock_guard<std::mutex> hold(lock_);
      text_.append(buffer, static_cast<std::size_t>(got));
      if (!served_) noticeServing();
    }
    ::close(from);
    if (copy != nullptr) std::fclose(copy);
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  // Looks for "serving on PATH (pid N)" among the whole lines so far.
  void noticeServing() {
    const std::string pid = " (pid " + std::to_string(pid_) + ")";
    std::size_t start = 0;
    for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = text_.substr(start, end - start);
      const std::size_t at = line.find(kServing);
      if (at == std::string::npos || line.size() < pid.size() ||
          line.compare(line.size() - pid.size(), pid.size(), pid) != 0) {
        continue;
      }
      const std::size_t from = at + sizeof kServing - 1;
      servedPath_ = line.substr(from, line.size() - pid.size() - from);
      served_ = true;
      changed_.notify_all();
      return;
    }
  }

  // The child has exited (reaped or not).
  bool ended() const {
    if (reaped_) return true;
    if (process_ >= 0) {
      pollfd done{process_, POLLIN, 0};
      return ::poll(&done, 1, 0) == 1;
    }
    siginfo_t info{};
    return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid_;
  }

  // Waits for the exit itself, on the process's descriptor where there is
  // one (woken the moment it exits), else by looking every millisecond.
  bool endsWithin(std::chrono::milliseconds limit) const {
    if (process_ >= 0) {
      pollfd done{process_, POLLIN, 0};
      return ::poll(&done, 1, static_cast<int>(limit.count())) == 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits for the exit and collects it: this process's, through its
  // descriptor where there is one. Its exit status; -1 when a signal ended
  // it or someone else collected it.
  int reap() {
    reaped_ = true;
    siginfo_t info{};
    if (process_ >= 0) {
      if (::waitid(P_PIDFD, static_cast<id_t>(process_), &info, WEXITED) != 0) {
        return -1;
      }
      return info.si_code == CLD_EXITED ? info.si_status : -1;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) const {
    if (process_ >= 0) {
      (void)::syscall(SYS_pidfd_send_signal, process_, number, nullptr, 0);
    } else if (!reaped_) {
      ::kill(pid_, number);
    }
  }

  pid_t pid_ = -1;
  int process_ = -1;
  bool reaped_ = false;  // by stop() or the destructor
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;        // under lock_
  bool served_ = false;     // under lock_
  std::string servedPath_;  // under lock_
  bool closed_ = false;     // under lock_: the pipe has ended
};

}  // namespace pelmot::testing
