// The page fingerprint that swipe-app reads before and after every drag,
// on a screen of 10,000 nodes whose page has 998 elements, beside the
// device's own snapshot of that screen: the fingerprint's walk stops at 600
// places, so it should cost little beyond the snapshot itself.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "bench/big_scene.h"
#include "gestures/web_views.h"
#include "platform/sim/device.h"
#include "screen/arguments.h"

namespace {

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

std::unique_ptr<SimDevice> bigDevice() {
  return std::move(SimDevice::fromJson(pelmot::bench::bigScene().dump(), ".",
                                       "<bench>", ClockMode::kVirtual)
                       .value());
}

void BM_Snapshot(benchmark::State& state) {
  auto device = bigDevice();
  auto app = device->application(pelmot::bench::kBigBundle);
  for (auto _ : state) {
    auto snapshot = app->snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_WebPlaces(benchmark::State& state) {
  auto device = bigDevice();
  auto app = device->application(pelmot::bench::kBigBundle);
  for (auto _ : state) {
    auto places = pelmot::gestures::webPlaces(*app);
    benchmark::DoNotOptimize(places);
  }
}
BENCHMARK(BM_WebPlaces)->Unit(benchmark::kMillisecond);

void BM_WebViews(benchmark::State& state) {
  auto device = bigDevice();
  const pelmot::screen::Apps apps =
      pelmot::screen::apps(*device, {pelmot::bench::kBigBundle});
  const pelmot::platform::Rect window{0, 0, 390, 844};
  for (auto _ : state) {
    auto views = pelmot::gestures::webViews(apps, window);
    benchmark::DoNotOptimize(views);
  }
}
BENCHMARK(BM_WebViews)->Unit(benchmark::kMillisecond);

}  // namespace
