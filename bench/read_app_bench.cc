// `read-app` on a screen of 10,000 nodes through the runner's socket,
// beside the simulated device's own snapshot of the same screen, in one
// run: what the runner adds to the snapshot (the three walks, the records,
// the JSON and the socket) is the difference. The body on its own, without
// the socket, shows how much of that is the socket's.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bench/big_scene.h"
#include "command/command.h"
#include "platform/sim/device.h"
#include "screen/read_app.h"
#include "tests/support/serving_harness.h"

namespace {

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

constexpr char kLine[] = "read-app com.example.big 0,0,390,844\n";

std::unique_ptr<SimDevice> bigDevice() {
  return std::move(SimDevice::fromJson(pelmot::bench::bigScene().dump(), ".",
                                       "<bench>", ClockMode::kVirtual)
                       .value());
}

// A body's context over a device, without a runner: marks go nowhere.
class BenchContext : public pelmot::command::CommandContext {
 public:
  explicit BenchContext(SimDevice& device)
      : device_(device),
        springboard_(device.application(pelmot::platform::kSpringboard)) {}
  pelmot::platform::Platform& platform() override { return device_; }
  pelmot::platform::Application& springboard() override {
    return *springboard_;
  }
  void mark(std::string_view) override {}
  std::optional<std::string>& issue() override { return issue_; }

 private:
  SimDevice& device_;
  std::shared_ptr<pelmot::platform::Application> springboard_;
  std::optional<std::string> issue_;
};

void BM_SnapshotOf10000Nodes(benchmark::State& state) {
  std::unique_ptr<SimDevice> device = bigDevice();
  pelmot::bench::timeSnapshots(state,
                               *device->application(pelmot::bench::kBigBundle));
}

// The body and the encoding of its reply, without the socket and handoff.
void BM_ReadAppBody(benchmark::State& state) {
  std::unique_ptr<SimDevice> device = bigDevice();
  BenchContext context(*device);
  const std::string line(kLine, sizeof kLine - 2);  // without the newline
  std::size_t bytes = 0;
  for (auto _ : state) {
    const pelmot::command::Reply reply =
        pelmot::command::answer(context, line, pelmot::screen::readApp);
    std::string encoded = reply.dump();
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The CPU time of every thread of the process, in seconds.
double processSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

pelmot::testing::ServedDevice& bigServer() {
  static pelmot::testing::ServedDevice server(bigDevice());
  return server;
}

// Round trips timed by the wall clock, or, with `cpu`, by the CPU time all
// threads spend on them (the client's, the connection worker's and the
// serving thread's): on a busy machine the wall clock also counts the
// waits for a free core at each handoff.
void readAppsThroughSocket(benchmark::State& state, bool cpu) {
  const std::string& path = bigServer().path();
  std::string reply;
  for (auto _ : state) {
    const double before = cpu ? processSeconds() : 0;
    if (!pelmot::testing::replied(path, kLine, &reply)) {
      state.SkipWithError("no reply");
      return;
    }
    if (cpu) state.SetIterationTime(processSeconds() - before);
  }
  const auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (!parsed.is_object() || parsed.value("ok", false) != true) {
    state.SkipWithError(("bad reply: " + reply.substr(0, 200)).c_str());
    return;
  }
  state.counters["elements"] = static_cast<double>(parsed["elements"].size());
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

void BM_ReadAppThroughSocket(benchmark::State& state) {
  readAppsThroughSocket(state, /*cpu=*/false);
}

void BM_ReadAppThroughSocketCpu(benchmark::State& state) {
  readAppsThroughSocket(state, /*cpu=*/true);
}

// The goal's figure, measured in pairs: each iteration takes one snapshot
// of the big screen on a device of its own and then makes one read-app
// round trip, back to back, so that a machine whose load swings from one
// second to the next slows both alike. "own_per_snapshot" is the runner's
// own work per call (the round trip less the snapshot) over the snapshot.
void BM_ReadAppBesideSnapshot(benchmark::State& state) {
  std::unique_ptr<SimDevice> device = bigDevice();
  auto app = device->application(pelmot::bench::kBigBundle);
  const std::string& path = bigServer().path();
  std::string reply;
  double snapshotSeconds = 0;
  double readAppSeconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    {
      auto snapshot = app->snapshot();
      benchmark::DoNotOptimize(snapshot);
    }
    const Clock::time_point between = Clock::now();
    if (!pelmot::testing::replied(path, kLine, &reply)) {
      state.SkipWithError("no reply");
      return;
    }
    const Clock::time_point end = Clock::now();
    snapshotSeconds += std::chrono::duration<double>(between - start).count();
    readAppSeconds += std::chrono::duration<double>(end - between).count();
    state.SetIterationTime(
        std::chrono::duration<double>(end - between).count());
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || snapshotSeconds <= 0) return;
  state.counters["snapshot_ms"] = snapshotSeconds * 1e3 / n;
  state.counters["read_app_ms"] = readAppSeconds * 1e3 / n;
  state.counters["own_per_snapshot"] =
      (readAppSeconds - snapshotSeconds) / snapshotSeconds;
}

// The machine these run on is shared, and its figures swing by up to twice
// from one second to the next: run with --benchmark_repetitions=15
// --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true and
// read the medians.
BENCHMARK(BM_ReadAppBesideSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SnapshotOf10000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAppBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAppThroughSocket)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadAppThroughSocketCpu)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
