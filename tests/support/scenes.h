#pragma once

#include <nlohmann/json.hpp>

// Scenes that several tests serve (no GoogleTest here).
namespace pelmot::testing {

// A browser whose page is far longer than any swipe (ten bounded drags and
// their settles take about 16 s of device time); each of its snapshots
// takes `snapshotDelay` seconds.
inline nlohmann::json longPageScene(double snapshotDelay = 0) {
  return {{"apps",
           {{{"bundle", "com.example.browser"},
             {"snapshot_delay", snapshotDelay},
             {"tree",
              {{{"type", "webView"},
                {"frame", {0, 0, 390, 844}},
                {"content", {390, 1e9}},
                {"children",
                 {{{"type", "staticText"},
                   {"label", "Top"},
                   {"frame", {10, 10, 100, 20}}}}}}}}}}}};
}

}  // namespace pelmot::testing
