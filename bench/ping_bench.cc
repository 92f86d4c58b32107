// `ping` round trips over the runner's socket, beside the floor for this
// protocol: a server that only accepts, reads a line, writes a fixed reply
// and closes, on one thread, with nothing else in the way.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/runner_server.h"
#include "runner/pelmot_system_runner.h"

namespace {

namespace fs = std::filesystem;
using pelmot::runner::PelmotSystemRunner;

using pelmot::bench::addressOf;
using pelmot::bench::freshDirectory;
using pelmot::bench::roundTrip;
using pelmot::bench::RunnerServer;

// The floor: accept, read to the newline, write a fixed reply, close.
class FloorServer {
 public:
  FloorServer() : dir_(freshDirectory()), path_(dir_ + "/floor.sock") {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path_);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
    ::listen(listener_, 64);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloorServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    static constexpr char kReply[] =
        "{\"ms\":0,\"ok\":true,\"pid\":1,\"version\":\"\"}\n";
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
      }
      ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::string dir_;
  std::string path_;
  int listener_ = -1;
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
  const sockaddr_un address = addressOf(path);
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!roundTrip(address, "ping\n", 5)) ++failed;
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
  pelmot::runner::Work work;
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop) work.serveOne(PelmotSystemRunner::kTurnSeconds);
  });
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work.ask("read", PelmotSystemRunner::READ_S, [] {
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

}  // namespace

BENCHMARK_MAIN();
