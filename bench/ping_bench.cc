// `ping` round trips over the runner's socket, beside the floor for this
// protocol: a server that only accepts, reads a line, writes a fixed reply
// and closes, on one thread, with nothing else in the way.
//
// Besides the benchmarks, modes that split server and clients into separate
// processes, so that a profiler counts the server's system calls and
// context switches alone, and so that the server can be kept to one core:
//   ping_bench --serve runner|floor SECONDS    (prints the socket path;
//                                              stops early at end of input)
//   ping_bench --drive PATH CLIENTS REQUESTS   (REQUESTS per client)
//   ping_bench --compare [ROUNDS [SECONDS [RUNNER_BIN]]]
// --compare measures the runner beside the floor, bench/minimal_server
// (the program next to this one), in interleaved rounds of one run: one
// client's round trip, 16 clients' pings a second, and the server
// process's CPU time per ping, first with the cores free, then with the
// server kept to one core (as `taskset -c` would) and the clients to the
// others. RUNNER_BIN, another build's ping_bench, serves the runner in
// place of this one's (`--serve runner`), to put two builds side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/timing.h"
#include "platform/os/unix_socket.h"
#include "platform/sim/clock.h"
#include "runner/pelmot_system_runner.h"
#include "runner/semaphore.h"
#include "tests/support/serving_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using pelmot::runner::PelmotSystemRunner;

using pelmot::testing::replied;

// The runner over a device with no apps.
class RunnerServer : public pelmot::testing::ServedDevice {
 public:
  RunnerServer()
      : ServedDevice(std::move(pelmot::platform::sim::SimDevice::fromJson(
                                   R"({"apps":[]})", ".", "bench",
                                   pelmot::platform::sim::ClockMode::kVirtual)
                                   .value())) {}
};

// The floor: accept, read to the newline, write a fixed reply, close.
class FloorServer {
 public:
  FloorServer() : path_(dir_.path() + "/floor.sock") {
    listener_ = std::move(pelmot::platform::os::listenOn(path_, 64).value());
    thread_ = std::thread([this] { serve(); });
  }
  ~FloorServer() {
    pelmot::platform::os::stopAccepting(listener_.get());
    thread_.join();
    listener_.reset();
  }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    using pelmot::platform::os::Acceptance;
    static constexpr char kReply[] =
        "{\"ms\":0,\"ok\":true,\"pid\":1,\"version\":\"\"}\n";
    for (;;) {
      pelmot::platform::os::Accepted next =
          pelmot::platform::os::acceptOn(listener_.get());
      if (next.result == Acceptance::kInterrupted) continue;
      if (next.result != Acceptance::kConnected) return;
      const int fd = next.connection.get();
      char buffer[4096];
      while (const std::size_t got =
                 pelmot::platform::os::receiveSome(fd, buffer)) {
        if (std::memchr(buffer, '\n', got)) break;
      }
      (void)pelmot::platform::os::sendAll(fd, kReply);
    }
  }

  pelmot::testing::TempDir dir_{"pelmot-bench"};
  std::string path_;
  pelmot::platform::os::Descriptor listener_;
  std::thread thread_;
};

FloorServer& floorServer() {
  static FloorServer server;
  return server;
}

RunnerServer& runnerServer() {
  static RunnerServer server;
  return server;
}

void pings(benchmark::State& state, const std::string& path) {
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!replied(path, "ping\n")) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_PingRunner(benchmark::State& state) {
  pings(state, runnerServer().path());
}

void BM_PingFloor(benchmark::State& state) {
  pings(state, floorServer().path());
}

// A UI command's handoff after the serving thread has waited a while for
// work, as it mostly has: ask a body that does nothing and time the answer.
void BM_HandoffAfterIdle(benchmark::State& state) {
  pelmot::platform::sim::SimClock clock(
      pelmot::platform::sim::ClockMode::kReal);
  pelmot::runner::Work work(clock);
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) work.serveOne(PelmotSystemRunner::kTurnSeconds);
  });
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        work.ask("read", pelmot::command::READ_S,
                 pelmot::command::GiveUpWording::kReadAgain, [] {
                   return pelmot::command::Reply{{"ok", true}};
                 }));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  stop = true;
  serving.join();
}

BENCHMARK(BM_HandoffAfterIdle)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingRunner)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_PingFloor)->Threads(1)->Threads(16)->UseRealTime();

// --serve: one server in a fresh directory until SECONDS have passed or
// standard input has ended, then a clean stop.
template <typename Server>
int serveFor(double seconds) {
  Server server;
  std::printf("%s\n", server.path().c_str());
  std::fflush(stdout);
  auto ended = std::make_shared<pelmot::runner::Semaphore>(0);
  std::thread([ended] {
    while (std::fgetc(stdin) != EOF) {
    }
    ended->release();
  }).detach();
  (void)ended->try_acquire_until(
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds)));
  return 0;
}

// --drive: CLIENTS threads each make REQUESTS round trips; prints the rate.
int drive(const std::string& path, int clients, long requests) {
  std::atomic<long> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      for (long n = 0; n < requests; ++n) {
        if (!replied(path, "ping\n")) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double total = static_cast<double>(requests) * clients;
  std::printf("%.0f requests in %.3f s: %.0f/s, %ld failed\n", total, seconds,
              total / seconds, failed.load());
  return failed == 0 ? 0 : 1;
}

// --compare: a server in a process of its own, on `cpus` when given.
class ServerProcess {
 public:
  // `argv` is the program and its arguments. The runner's ping_bench
  // prints its socket path and serves until its input ends; the floor is
  // given its path and ends at "quit".
  ServerProcess(std::vector<std::string> argv, const cpu_set_t* cpus,
                bool printsPath, std::string path)
      : path_(std::move(path)) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (cpus != nullptr) (void)::sched_setaffinity(0, sizeof *cpus, cpus);
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      // The floor's "serving on" line would clutter the table.
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 2);
      ::close(input[1]);
      ::close(output[0]);
      std::vector<char*> args;
      for (std::string& each : argv) args.push_back(each.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (printsPath) {
      std::string line;
      char c;
      while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
      path_ = line;
    }
    // Ready once it answers.
    for (int i = 0; i < 2000 && !replied(path_, "ping\n"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)::clock_getcpuclockid(pid_, &cpuClock_);
  }
  ~ServerProcess() {
    (void)replied(path_, "quit\n");
    ::close(input_);
    ::close(output_);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
  }
  const std::string& path() const { return path_; }
  // The process's CPU time so far, all its threads, in seconds.
  double cpuSeconds() const {
    timespec at{};
    if (::clock_gettime(cpuClock_, &at) != 0) return 0;
    return static_cast<double>(at.tv_sec) + at.tv_nsec * 1e-9;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  clockid_t cpuClock_{};
};

struct Figures {
  double roundTripUs = 0;  // one client
  double perSecond = 0;    // 16 clients
  double cpuUsOne = 0;     // server CPU per ping, one client
  double cpuUsMany = 0;    // server CPU per ping, 16 clients
};

// `clients` threads ping `path` for `seconds`; the pings answered.
long pingFor(const std::string& path, int clients, double seconds,
             const cpu_set_t* cpus) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      if (cpus != nullptr) {
        (void)::sched_setaffinity(0, sizeof *cpus, cpus);
      }
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (replied(path, "ping\n")) ++mine;
      }
      done += mine;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  return done.load();
}

Figures measure(const ServerProcess& server, double seconds,
                const cpu_set_t* clientCpus) {
  Figures figures;
  double cpu = server.cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  long pings = pingFor(server.path(), 1, seconds, clientCpus);
  double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (pings > 0) {
    figures.roundTripUs = took / pings * 1e6;
    figures.cpuUsOne = (server.cpuSeconds() - cpu) / pings * 1e6;
  }
  cpu = server.cpuSeconds();
  start = std::chrono::steady_clock::now();
  pings = pingFor(server.path(), 16, seconds, clientCpus);
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
             .count();
  if (pings > 0) {
    figures.perSecond = pings / took;
    figures.cpuUsMany = (server.cpuSeconds() - cpu) / pings * 1e6;
  }
  return figures;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string programBeside(const char* name) {
  char self[4096];
  const ssize_t got = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (got <= 0) return name;
  std::string path(self, static_cast<std::size_t>(got));
  return path.substr(0, path.rfind('/') + 1) + name;
}

// The runner's and the floor's figures, free and pinned, medians of
// `rounds` interleaved rounds.
int compare(int rounds, double seconds, std::string runnerBin) {
  const std::string self = programBeside("ping_bench");
  if (runnerBin.empty()) runnerBin = self;
  const std::string floorBin = programBeside("minimal_server");
  cpu_set_t all;
  CPU_ZERO(&all);
  (void)::sched_getaffinity(0, sizeof all, &all);
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) last = cpu;
  }
  cpu_set_t one, others;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  others = all;
  CPU_CLR(last, &others);
  const bool canPin = CPU_COUNT(&others) > 0;
  std::printf(
      "load average at the start: %s; %d processors, %d rounds of "
      "%.2f s per figure\n",
      loadAverage().c_str(), CPU_COUNT(&all), rounds, seconds);
  pelmot::testing::TempDir dir("pelmot-ping-compare");
  std::map<std::string, std::vector<Figures>> taken;
  for (int round = 0; round < rounds; ++round) {
    for (const bool pinned : {false, true}) {
      if (pinned && !canPin) continue;
      const cpu_set_t* serverCpus = pinned ? &one : nullptr;
      const cpu_set_t* clientCpus = pinned ? &others : nullptr;
      const std::string how = pinned ? "pinned" : "free";
      {
        ServerProcess runner({runnerBin, "--serve", "runner", "3600"},
                             serverCpus, true, "");
        taken[how + " runner"].push_back(measure(runner, seconds, clientCpus));
      }
      {
        ServerProcess floor({floorBin, dir.path() + "/floor.sock"}, serverCpus,
                            false, dir.path() + "/floor.sock");
        taken[how + " floor"].push_back(measure(floor, seconds, clientCpus));
      }
    }
  }
  std::printf("load average at the end: %s\n\n", loadAverage().c_str());
  std::printf("%-7s %-7s %12s %12s %14s %14s\n", "cores", "server",
              "1: µs/ping", "16: pings/s", "CPU µs/ping 1", "CPU µs/ping 16");
  for (const char* how : {"free", "pinned"}) {
    const auto runner = taken.find(std::string(how) + " runner");
    const auto floor = taken.find(std::string(how) + " floor");
    if (runner == taken.end() || floor == taken.end()) continue;
    const auto of = [](const std::vector<Figures>& each, double Figures::*f) {
      std::vector<double> values;
      for (const Figures& figures : each) values.push_back(figures.*f);
      return median(values);
    };
    const double r[] = {of(runner->second, &Figures::roundTripUs),
                        of(runner->second, &Figures::perSecond),
                        of(runner->second, &Figures::cpuUsOne),
                        of(runner->second, &Figures::cpuUsMany)};
    const double f[] = {of(floor->second, &Figures::roundTripUs),
                        of(floor->second, &Figures::perSecond),
                        of(floor->second, &Figures::cpuUsOne),
                        of(floor->second, &Figures::cpuUsMany)};
    std::printf("%-7s %-7s %12.1f %12.0f %14.1f %14.1f\n", how, "runner", r[0],
                r[1], r[2], r[3]);
    std::printf("%-7s %-7s %12.1f %12.0f %14.1f %14.1f\n", how, "floor", f[0],
                f[1], f[2], f[3]);
    std::printf("%-7s %-7s %11.2fx %11.2fx %13.2fx %13.2fx\n", how, "ratio",
                r[0] / f[0], r[1] / f[1], r[2] / f[2], r[3] / f[3]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto is = [&](int i, const char* flag) {
    return argc > i && std::strcmp(argv[i], flag) == 0;
  };
  if (is(1, "--serve") && argc == 4) {
    const double seconds = std::atof(argv[3]);
    if (is(2, "runner")) return serveFor<RunnerServer>(seconds);
    if (is(2, "floor")) return serveFor<FloorServer>(seconds);
  }
  if (is(1, "--drive") && argc == 5) {
    return drive(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  }
  if (is(1, "--compare") && argc <= 5) {
    return compare(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3,
                   argc > 3 ? std::atof(argv[3]) : 1.0,
                   argc > 4 ? argv[4] : "");
  }
  if (is(1, "--serve") || is(1, "--drive") || is(1, "--compare")) {
    std::fprintf(stderr,
                 "usage: ping_bench --serve runner|floor SECONDS\n"
                 "       ping_bench --drive PATH CLIENTS REQUESTS\n"
                 "       ping_bench --compare [ROUNDS [SECONDS "
                 "[RUNNER_BIN]]]\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
