// `ping` round trips over the runner's socket, beside the floor for this
// protocol: a server that only accepts, reads a line, writes a fixed reply
// and closes, on one thread, with nothing else in the way.
//
// Besides the benchmarks, two modes split server and clients into separate
// processes, so that a profiler counts the server's system calls and
// context switches alone:
//   ping_bench --serve runner|floor SECONDS    (prints the socket path;
//                                              stops early at end of input)
//   ping_bench --drive PATH CLIENTS REQUESTS   (REQUESTS per client)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
    benchmark::DoNotOptimize(work.ask("read", pelmot::command::READ_S, [] {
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
  if (is(1, "--serve") || is(1, "--drive")) {
    std::fprintf(stderr,
                 "usage: ping_bench --serve runner|floor SECONDS\n"
                 "       ping_bench --drive PATH CLIENTS REQUESTS\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
