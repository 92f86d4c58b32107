// What --trace costs per command: the README's walk through the demo in
// fast mode, through the socket, without a trace, with the command numbers
// in the event log only, and with the trace and its pictures. "ms_per_step"
// is the round trip a host waits for; "written_ms_per_step" counts until
// the last record and picture are on disk, which the trace's own thread
// does beside the serving; "kb_per_step" is what the trace takes on disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/demo_walk.h"
#include "tests/support/serving_harness.h"
#include "tests/support/temp_dir.h"
#include "tools/command_trace.h"

namespace {

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;
using pelmot::testing::demoWalkLines;
using pelmot::testing::replied;
using pelmot::testing::ServingHarness;
using pelmot::tools::CommandTrace;

enum class Watch { kNone, kTagsOnly, kTrace };

std::uintmax_t bytesIn(const std::string& directory) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(directory, error)) {
    bytes += entry.file_size(error);
  }
  return bytes;
}

void BM_DemoWalkTraced(benchmark::State& state) {
  const auto watch = static_cast<Watch>(state.range(0));
  const auto& lines = demoWalkLines();
  double seconds = 0, written = 0;
  std::uintmax_t bytes = 0;
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pelmot::testing::TempDir temp("pelmot-bench");
    const std::string& directory = temp.path();
    auto device =
        std::move(SimDevice::fromFile(PELMOT_SOURCE_DIR "/scenes/demo.json",
                                      ClockMode::kFast)
                      .value());
    // Made over the device before the runner serves it; it goes after the
    // runner, and the device after it.
    std::unique_ptr<CommandTrace> trace;
    if (watch != Watch::kNone) {
      trace =
          std::move(CommandTrace::open(*device,
                                       watch == Watch::kTrace
                                           ? std::optional(directory + "/trace")
                                           : std::nullopt,
                                       {{"scene", "demo"}})
                        .value());
    }
    pelmot::testing::ServingOptions options;
    options.watch = trace.get();
    auto server = std::make_unique<ServingHarness>(*device, options);
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) {
      if (!replied(server->path(), line, &reply) ||
          reply.find("\"ok\":true") == std::string::npos) {
        ++failed;
      }
    }
    const auto answered = std::chrono::steady_clock::now();
    if (trace) trace->flush();
    const auto flushed = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(answered - start).count();
    state.SetIterationTime(took);
    seconds += took;
    written += std::chrono::duration<double>(flushed - start).count();
    server.reset();
    trace.reset();
    device.reset();
    bytes += bytesIn(directory + "/trace");
    state.ResumeTiming();
  }
  const double steps = static_cast<double>(lines.size()) *
                       static_cast<double>(state.iterations());
  state.counters["ms_per_step"] = seconds * 1e3 / steps;
  state.counters["written_ms_per_step"] = written * 1e3 / steps;
  state.counters["kb_per_step"] = static_cast<double>(bytes) / 1024 / steps;
  state.counters["failed"] = failed;
}

BENCHMARK(BM_DemoWalkTraced)
    ->ArgName("watch")
    ->Arg(static_cast<int>(Watch::kNone))
    ->Arg(static_cast<int>(Watch::kTagsOnly))
    ->Arg(static_cast<int>(Watch::kTrace))
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
