// Fast mode beside the real clock, through the socket: the README's walk
// through the demo, and a host's suite of type-app, tap-app and swipe-app in
// turn. Each iteration serves a fresh device; only the commands are timed.
// The real clock waits as a phone would, so its suite is timed over fewer
// steps (the per-step counter compares the two).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/demo_walk.h"
#include "tests/support/serving_harness.h"

namespace {

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;
using pelmot::testing::demoWalkLines;
using pelmot::testing::replied;
using pelmot::testing::ServedDevice;

// A form over a long page: a field to type into, a button to tap and a page
// that a swipe always moves.
constexpr char kSuiteScene[] = R"({"apps": [{"bundle": "com.example.suite",
  "tree": [
    {"type": "textField", "label": "Name", "frame": [20, 60, 350, 44]},
    {"type": "button", "label": "Go", "frame": [20, 120, 350, 44]},
    {"type": "webView", "frame": [0, 200, 390, 644], "content": [390, 100000],
     "children": [{"type": "staticText", "label": "Top",
                   "frame": [10, 10, 100, 20]}]}]}]})";

std::vector<std::string> suite(int steps) {
  const std::string app = "com.example.suite 0,0,390,844 ";
  std::vector<std::string> lines;
  for (int i = 0; i < steps; ++i) {
    switch (i % 3) {
      case 0:
        lines.push_back("type-app " + app + "0 Name step" + std::to_string(i) +
                        "\n");
        break;
      case 1:
        lines.push_back("tap-app " + app + "0 Go\n");
        break;
      default:
        lines.push_back("swipe-app " + app + "0 300\n");
        break;
    }
  }
  return lines;
}

std::unique_ptr<SimDevice> demoDevice(ClockMode mode) {
  return std::move(
      SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes/demo.json", mode).value());
}

std::unique_ptr<SimDevice> suiteDevice(ClockMode mode) {
  return std::move(
      SimDevice::fromJson(kSuiteScene, ".", "suite", mode).value());
}

// Times `lines` on a fresh runner per iteration; counts the replies that
// were not "ok" true as "failed".
template <typename MakeDevice>
void walk(benchmark::State& state, MakeDevice makeDevice,
          const std::vector<std::string>& lines) {
  int failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<ServedDevice>(makeDevice());
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) {
      if (!replied(server->path(), line, &reply) ||
          reply.find("\"ok\":true") == std::string::npos) {
        ++failed;
      }
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    state.SetIterationTime(took);
    seconds += took;
    server.reset();
    state.ResumeTiming();
  }
  state.counters["steps"] = static_cast<double>(lines.size());
  state.counters["ms_per_step"] = seconds * 1e3 /
                                  (static_cast<double>(lines.size()) *
                                   static_cast<double>(state.iterations()));
  state.counters["failed"] = failed;
}

void BM_DemoWalkReal(benchmark::State& state) {
  walk(
      state, [] { return demoDevice(ClockMode::kReal); }, demoWalkLines());
}
void BM_DemoWalkFast(benchmark::State& state) {
  walk(
      state, [] { return demoDevice(ClockMode::kFast); }, demoWalkLines());
}
void BM_SuiteReal(benchmark::State& state) {
  walk(
      state, [] { return suiteDevice(ClockMode::kReal); },
      suite(static_cast<int>(state.range(0))));
}
void BM_SuiteFast(benchmark::State& state) {
  walk(
      state, [] { return suiteDevice(ClockMode::kFast); },
      suite(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_DemoWalkReal)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoWalkFast)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuiteReal)
    ->Arg(30)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuiteFast)
    ->Arg(900)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
