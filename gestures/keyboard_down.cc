#include "gestures/keyboard_down.h"

#include <cstddef>
#include <optional>
#include <string>

#include "command/timing.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "platform/screen_point.h"
#include "screen/app_snapshots.h"
#include "screen/keyboard.h"

namespace pelmot::gestures {

namespace {

// The keyboard is looked for this often; a tap is given this long to take
// effect before it is repeated, and repeated only so often.
constexpr double kPollS = 0.25;
constexpr double kTapGapS = 1.5;
constexpr int kMostTaps = 3;

struct Shown {
  std::size_t app = 0;  // position in the app list
  screen::KeyboardFinding keyboard;
};

std::string appName(std::size_t i) { return "app" + std::to_string(i); }

// The first app in list order whose snapshot holds a keyboard.
std::optional<Shown> keyboardShown(command::CommandContext& context,
                                   const screen::Apps& apps) {
  std::optional<Shown> shown;
  const screen::AppMarks marks{context, "keyboard"};
  screen::eachAppSnapshot(
      apps, &marks, [&](std::size_t i, const platform::Snapshot& snapshot) {
        if (std::optional<screen::KeyboardFinding> found =
                screen::keyboardIn(snapshot)) {
          shown = Shown{i, std::move(*found)};
          return false;
        }
        return true;
      });
  return shown;
}

}  // namespace

bool keyboardDown(command::CommandContext& context, const screen::Apps& apps) {
  platform::Platform& platform = context.platform();
  const platform::WallTime start = platform.now();
  const auto elapsed = [&platform](platform::WallTime since) {
    return platform::secondsBetween(since, platform.now());
  };
  std::optional<platform::WallTime> lastTap;
  int taps = 0;
  bool seen = false;
  while (elapsed(start) < command::KEYBOARD_S) {
    // The caller asks again and stops too; what it gets here is of no
    // account.
    if (context.stopping()) return true;
    std::optional<Shown> shown = keyboardShown(context, apps);
    // The read may have taken long: nothing is tapped past the job's end.
    if (context.stopping()) return true;
    if (!shown) {
      if (seen) return false;
      if (elapsed(start) > command::SHOWS_S) return false;
      platform.sleepForTimeInterval(kPollS);
      seen = false;
      continue;
    }
    const std::vector<platform::Rect>& bar = shown->keyboard.bar;
    if (!bar.empty()) {
      // The bar's right-hand button ("Done") puts the keyboard away.
      const platform::Rect* done = &bar.front();
      for (const platform::Rect& button : bar) {
        if (button.midX() > done->midX()) done = &button;
      }
      if (taps < kMostTaps && (!lastTap || elapsed(*lastTap) > kTapGapS)) {
        context.mark("bar tap " + appName(shown->app));
        platform::tapScreenPoint(*apps[shown->app],
                                 {done->midX(), done->midY()});
        context.mark("bar tapped");
        ++taps;
        lastTap = platform.now();
      }
    } else if (taps == 0 && elapsed(start) > command::NO_BAR_S) {
      // Nothing to tap, and nothing tapped that might still take effect.
      return true;
    }
    platform.sleepForTimeInterval(kPollS);
    seen = true;
  }
  return true;
}

}  // namespace pelmot::gestures
