// Time per snapshot of an app with 10,000 nodes on the simulated device.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/big_scene.h"
#include "platform/sim/device.h"

namespace {

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

void BM_SnapshotOf10000Nodes(benchmark::State& state) {
  // Built once, before timeSnapshots takes the state, so parsing the scene stays out of the
  // measured time.
  auto device = SimDevice::fromJson(pelmot::bench::bigScene().dump(), ".",
                                    "<bench>", ClockMode::kVirtual);
  if (!device.ok()) {
    state.SkipWithError(device.error().message.c_str());
    // SkipWithError only marks the run as failed; without this return the empty result would be
    // dereferenced below.
    return;
  }
  pelmot::bench::timeSnapshots(
      state, *(*device)->application(pelmot::bench::kBigBundle));
  // Counts nodes, not snapshots: 3 iterations report 30,000 items. The iteration count is final
  // only after the timing loop.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SnapshotOf10000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace
