// A host's suite through the C++ test support: N tests, each a fresh
// `pelmot-runner --fast` started and stopped as the program tests start it
// (tests/support/child_process.h: ready at its serving line, stopped by
// quit and the exact wait for its exit) and five commands on the demo
// (read, tap, read-app, type-app, tap-app), serially and on W threads.
//
// Prints, measured in the same run (medians of the rounds, in ms):
// - the floor: `minimal_server`, a server of the same protocol that does
//   nothing else, from its exec to its first reply and from quit to its
//   exit, probed by hand; and the same server started and stopped through
//   the support;
// - `pelmot-runner --fast` probed by hand, and through the support, with
//   start+stop over the floor's (goal: 2x or less);
// - each suite's time over its commands' own time (goal for the serial
//   suite: 3x or less).
//
//   host_suite_bench [--tests N] [--workers W] [--rounds R]
//                    [--runner PATH] [--floor PATH]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using pelmot::testing::RunnerChild;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
  int tests = 200;
  int workers = 12;
  int rounds = 40;
  std::string runner = PELMOT_RUNNER_BIN;
  std::string floor = PELMOT_MINIMAL_SERVER;
};

// The process environment without the runner's own variables, so that
// nothing but --socket names where it listens.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PELMOT_RUNNER_", 14) != 0) env.emplace_back(*e);
  }
  return env;
}

// One line to `path` and its reply; empty when none came within 60 s.
std::string exchanged(const std::string& path, const std::string& line) {
  auto reply = pelmot::platform::os::exchange(
      path, line, Clock::now() + std::chrono::seconds(60));
  return reply.ok() ? std::move(reply->received) : std::string();
}

// Pings `path` with a back-off from 0.05 ms until it answers, as a host
// without the serving line would; false once `pid` has ended.
bool pingUntilItAnswers(const std::string& path, pid_t pid) {
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    auto reply = pelmot::platform::os::exchange(
        path, "ping\n", Clock::now() + std::chrono::seconds(5));
    if (reply.ok() && !reply->received.empty() &&
        reply->received.back() == '\n') {
      return true;
    }
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

struct Pair {
  double start = 0;  // exec to ready, seconds
  double stop = 0;   // quit to the exit collected
};

// Started by posix_spawn, probed until it answers, ended by quit and the
// exact wait.
Pair byHand(std::vector<std::string> argv, const std::string& path) {
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto started = Clock::now();
  const pid_t pid = pelmot::testing::spawnProgram(
      std::move(argv), childEnvironment(), -1, quiet);
  if (quiet >= 0) ::close(quiet);
  if (pid <= 0 || !pingUntilItAnswers(path, pid)) {
    std::fprintf(stderr, "host_suite_bench: the server did not answer\n");
    std::exit(1);
  }
  Pair pair;
  pair.start = secondsSince(started);
  const auto stopping = Clock::now();
  (void)exchanged(path, "quit\n");
  pelmot::testing::waitFor(pid, std::chrono::seconds(10));
  pair.stop = secondsSince(stopping);
  return pair;
}

// Started and stopped through the support, as the program tests do.
Pair throughTheSupport(std::vector<std::string> argv, const std::string& path) {
  RunnerChild child;
  const auto started = Clock::now();
  if (!child.start(std::move(argv), childEnvironment()) ||
      !child.waitUntilServing(std::chrono::seconds(20), path)) {
    std::fprintf(stderr, "host_suite_bench: %s did not serve: %s\n",
                 path.c_str(), child.errors().c_str());
    std::exit(1);
  }
  Pair pair;
  pair.start = secondsSince(started);
  const auto stopping = Clock::now();
  if (child.stop(path) != 0) {
    std::fprintf(stderr, "host_suite_bench: it did not end by quit\n");
    std::exit(1);
  }
  pair.stop = secondsSince(stopping);
  return pair;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Medians {
  double start = 0, stop = 0, both = 0;
};

Medians mediansOf(const std::vector<Pair>& pairs) {
  std::vector<double> starts, stops, both;
  for (const Pair& pair : pairs) {
    starts.push_back(pair.start);
    stops.push_back(pair.stop);
    both.push_back(pair.start + pair.stop);
  }
  return {median(starts), median(stops), median(both)};
}

// The five commands of one test, as the Python suite sends them; their
// time in seconds. Any reply that is not ok ends the benchmark.
double fiveCommands(const std::string& path) {
  static const char* const kLines[] = {
      "read\n",
      "tap 0 Allow\n",
      "read-app com.example.shop 0,0,390,844\n",
      "type-app com.example.shop 0,0,390,844 0 Email ada%40example.org\n",
      "tap-app com.example.shop 0,0,390,844 0 Sign%20in\n",
  };
  const auto started = Clock::now();
  for (const char* line : kLines) {
    const std::string reply = exchanged(path, line);
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_object() || parsed.value("ok", false) != true) {
      std::fprintf(stderr, "host_suite_bench: %s got %s\n", line,
                   reply.c_str());
      std::exit(1);
    }
  }
  return secondsSince(started);
}

// One test: a fresh runner in a folder of its own, five commands, stop.
// Its commands' time.
double oneTest(const std::string& runner) {
  pelmot::testing::TempDir folder("pelmot-suite");
  const std::string path = folder.path() + "/runner.sock";
  RunnerChild child;
  if (!child.start({runner, "--fast", "--socket", path}, childEnvironment()) ||
      !child.waitUntilServing(std::chrono::seconds(20), path)) {
    std::fprintf(stderr, "host_suite_bench: no runner: %s\n",
                 child.errors().c_str());
    std::exit(1);
  }
  const double commands = fiveCommands(path);
  if (child.stop(path) != 0) {
    std::fprintf(stderr, "host_suite_bench: the runner did not end by quit\n");
    std::exit(1);
  }
  return commands;
}

struct Suite {
  double whole = 0;     // seconds, first start to last stop
  double commands = 0;  // seconds, the commands' own, summed
};

// `tests` tests on `workers` threads (1: serially), each taking the next.
Suite suite(const std::string& runner, int tests, int workers) {
  std::atomic<int> next{0};
  std::vector<double> commands(static_cast<std::size_t>(tests), 0.0);
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int k; (k = next++) < tests;) {
        commands[static_cast<std::size_t>(k)] = oneTest(runner);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Suite result;
  result.whole = secondsSince(started);
  for (double c : commands) result.commands += c;
  return result;
}

// A row of medians: start, stop, both, and both over `floor`'s both (the
// floor's start over its own, for the floor's rows).
void printPairs(const char* name, const Medians& m, const Medians& floor,
                const char* against) {
  std::printf("  %-28s start %6.2f  stop %6.2f  both %6.2f  %5.2fx %s\n", name,
              m.start * 1e3, m.stop * 1e3, m.both * 1e3, m.both / floor.both,
              against);
}

Options readOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--tests") {
      options.tests = std::max(1, std::atoi(value));
    } else if (name == "--workers") {
      options.workers = std::max(1, std::atoi(value));
    } else if (name == "--rounds") {
      options.rounds = std::max(1, std::atoi(value));
    } else if (name == "--runner") {
      options.runner = value;
    } else if (name == "--floor") {
      options.floor = value;
    } else {
      std::fprintf(stderr,
                   "usage: host_suite_bench [--tests N] [--workers W] "
                   "[--rounds R] [--runner PATH] [--floor PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = readOptions(argc, argv);
  pelmot::testing::TempDir folder("pelmot-floor");
  const std::string path = folder.path() + "/s";
  std::vector<Pair> floorByHand, floorSupported, runnerByHand, runnerSupported;
  // Interleaved, so that a change in the machine's load falls on all four.
  for (int round = 0; round < options.rounds; ++round) {
    floorByHand.push_back(byHand({options.floor, path}, path));
    floorSupported.push_back(throughTheSupport({options.floor, path}, path));
    runnerByHand.push_back(
        byHand({options.runner, "--fast", "--socket", path}, path));
    runnerSupported.push_back(
        throughTheSupport({options.runner, "--fast", "--socket", path}, path));
  }
  const Medians floor = mediansOf(floorByHand);
  const Medians floorSupport = mediansOf(floorSupported);
  std::printf(
      "medians of %d rounds, in ms (goal: start+stop 2x the floor's "
      "or less):\n",
      options.rounds);
  printPairs("floor (minimal_server)", floor, floor, "the floor");
  printPairs("floor through the support", floorSupport, floor, "the floor");
  printPairs("pelmot-runner by hand", mediansOf(runnerByHand), floor,
             "the floor");
  const Medians supported = mediansOf(runnerSupported);
  printPairs("pelmot-runner, the support", supported, floor, "the floor");
  printPairs("", supported, floorSupport, "the floor through the support");

  std::printf(
      "suites of %d tests, each a fresh runner and five commands (goal for "
      "the serial one: 3x or less):\n",
      options.tests);
  for (const int workers : {1, options.workers}) {
    const Suite result = suite(options.runner, options.tests, workers);
    std::printf("  %2d thread%s %6.2f s for %5.3f s of commands: %5.2fx\n",
                workers, workers == 1 ? " " : "s", result.whole,
                result.commands, result.whole / result.commands);
  }
  return 0;
}
