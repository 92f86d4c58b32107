// Time per snapshot of an app with 10,000 nodes on the simulated device.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/device.h"
#include "platform/snapshot_walk.h"

namespace {

std::size_t countNodes(const pelmot::platform::Snapshot& root) {
  std::size_t n = 0;
  pelmot::platform::walkSnapshot(root, [&n](const auto&, int) {
    ++n;
    return pelmot::platform::Visit::kDescend;
  });
  return n;
}

using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

// A list screen: 1,000 cells of nine nodes each, plus a web page of 990
// nodes inside a web view, with labels, identifiers and values: 10,000
// nodes under the application root.
nlohmann::json bigScene() {
  nlohmann::json tree = nlohmann::json::array();
  nlohmann::json table = {{"type", "table"},
                          {"frame", {0, 0, 390, 844}},
                          {"children", nlohmann::json::array()}};
  for (int i = 0; i < 1000; ++i) {
    const double y = i * 60.0;
    nlohmann::json cell = {
        {"type", "cell"},
        {"identifier", "cell" + std::to_string(i)},
        {"frame", {0, y, 390, 60}},
        {"children",
         {{{"type", "image"},
           {"label", "thumb"},
           {"frame", {8, y + 8, 44, 44}}},
          {{"type", "staticText"},
           {"label", "Item " + std::to_string(i)},
           {"frame", {60, y + 8, 200, 20}}},
          {{"type", "staticText"},
           {"label", "Description of item " + std::to_string(i)},
           {"frame", {60, y + 30, 200, 20}}},
          {{"type", "button"},
           {"label", "Buy"},
           {"frame", {300, y + 8, 80, 44}}},
          {{"type", "textField"},
           {"placeholder", "Qty"},
           {"value", "1"},
           {"frame", {260, y + 8, 36, 44}}},
          {{"type", "secureTextField"},
           {"value", "secret"},
           {"frame", {0, y, 1, 1}}},
          {{"type", "other"},
           {"children",
            {{{"type", "link"},
              {"label", "More"},
              {"frame", {60, y + 50, 40, 10}}}}}}}}};
    table["children"].push_back(std::move(cell));
  }
  tree.push_back(std::move(table));  // 1 + 1000 * 9 = 9,001 nodes
  nlohmann::json page = {{"type", "webView"},
                         {"frame", {0, 100, 390, 600}},
                         {"content", {390, 60000}},
                         {"offset", {0, 1200}},
                         {"children", nlohmann::json::array()}};
  for (int i = 0; i < 998; ++i) {
    page["children"].push_back({{"type", i % 3 ? "staticText" : "link"},
                                {"label", "Paragraph " + std::to_string(i)},
                                {"frame", {16, i * 60.0, 358, 40}}});
  }
  tree.push_back(std::move(page));  // 999 more: 10,000 under the root
  return {{"apps", {{{"bundle", "com.example.big"}, {"tree", tree}}}}};
}

void BM_SnapshotOf10000Nodes(benchmark::State& state) {
  auto device = SimDevice::fromJson(bigScene().dump(), ".", "<bench>",
                                    ClockMode::kVirtual);
  if (!device.ok()) {
    state.SkipWithError(device.error().message.c_str());
    return;
  }
  auto app = (*device)->application("com.example.big");
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto snapshot = app->snapshot();
    benchmark::DoNotOptimize(snapshot);
    if (!snapshot.ok()) {
      state.SkipWithError("snapshot failed");
      return;
    }
    if (nodes == 0) nodes = countNodes(*snapshot);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SnapshotOf10000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace
