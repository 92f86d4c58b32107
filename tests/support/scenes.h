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

// An alert and a sheet that a fault's "show" puts on the screen, each
// closed by its one button.
inline constexpr char kFaultAlert[] =
    R"({"type": "alert", "identifier": "lowBattery",
  "label": "Low Battery", "frame": [52, 322, 286, 200], "children": [
    {"type": "button", "label": "Close", "frame": [52, 478, 286, 44],
     "on_tap": [{"dismiss": true}]}]})";
inline constexpr char kFaultSheet[] = R"({"type": "sheet", "identifier": "rate",
  "frame": [0, 500, 390, 344], "children": [
    {"type": "button", "label": "Not Now", "frame": [20, 760, 350, 44],
     "on_tap": [{"dismiss": true}]}]})";

}  // namespace pelmot::testing
