#pragma once

// The benchmarks' big screen: a list app of 10,000 nodes on the simulated
// device, so that a snapshot and the work done on it can be timed side by
// side.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/snapshot_walk.h"

namespace pelmot::bench {

inline constexpr char kBigBundle[] = "com.example.big";

// One cell of the big list, `i` from the top: nine nodes, an image, two
// texts, a button, a field, a secure field of one point and a link inside
// a plain view.
inline nlohmann::json listCell(int i) {
  const double y = i * 60.0;
  return {
      {"type", "cell"},
      {"identifier", "cell" + std::to_string(i)},
      {"frame", {0, y, 390, 60}},
      {"children",
       {{{"type", "image"}, {"label", "thumb"}, {"frame", {8, y + 8, 44, 44}}},
        {{"type", "staticText"},
         {"label", "Item " + std::to_string(i)},
         {"frame", {60, y + 8, 200, 20}}},
        {{"type", "staticText"},
         {"label", "Description of item " + std::to_string(i)},
         {"frame", {60, y + 30, 200, 20}}},
        {{"type", "button"}, {"label", "Buy"}, {"frame", {300, y + 8, 80, 44}}},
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
}

// A table of `cells` list cells filling the screen: 1 + 9 * cells nodes.
inline nlohmann::json listTable(int cells) {
  nlohmann::json table = {{"type", "table"},
                          {"frame", {0, 0, 390, 844}},
                          {"children", nlohmann::json::array()}};
  for (int i = 0; i < cells; ++i) table["children"].push_back(listCell(i));
  return table;
}

// A list screen: 1,000 cells of nine nodes each, plus a web page of 990
// nodes inside a web view, with labels, identifiers and values: 10,000
// nodes under the application root.
inline nlohmann::json bigScene() {
  nlohmann::json tree = nlohmann::json::array();
  nlohmann::json table = listTable(1000);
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
  return {{"apps", {{{"bundle", kBigBundle}, {"tree", tree}}}}};
}

// The number of nodes of a snapshot, its root included.
inline std::size_t countNodes(const platform::Snapshot& root) {
  std::size_t n = 0;
  platform::walkSnapshot(root, [&n](const platform::Snapshot&, int) {
    ++n;
    return platform::Visit::kDescend;
  });
  return n;
}

// One snapshot of `app` per iteration, its node count as a counter: the
// cost every command that reads the screen pays first.
inline void timeSnapshots(benchmark::State& state, platform::Application& app) {
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto snapshot = app.snapshot();
    benchmark::DoNotOptimize(snapshot);
    if (!snapshot.ok()) {
      state.SkipWithError("snapshot failed");
      return;
    }
    if (nodes == 0) nodes = countNodes(*snapshot);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}

}  // namespace pelmot::bench
