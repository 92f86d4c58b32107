/*
 * Takes one snapshot at a time and lends it to the callback, which must not keep the reference: it
 * dies before the next app's turn.
 */
#include "screen/app_snapshots.h"

#include <string>

namespace pelmot::screen {

void eachAppSnapshot(
    const Apps& apps, const AppMarks* marks,
    const std::function<bool(std::size_t, const platform::Snapshot&)>& read) {
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // The first app is exempt, so a job already told to stop still reads it.
    if (i >= 1 && marks != nullptr && marks->stopsBetweenApps &&
        marks->context.stopping()) {
      return;
    }
    platform::Application* app = apps[i].get();
    const auto mark = [&](const std::string& what) {
      if (marks == nullptr) return;
      marks->context.mark(std::string(marks->prefix) + " app" +
                          std::to_string(i) + " " + what);
    };
    if (i >= 1) {
      const platform::AppState state =
          app ? app->state() : platform::AppState::kUnknown;
      if (state != platform::AppState::kRunningForeground) {
        mark("skipped " + std::to_string(static_cast<int>(state)));
        continue;
      }
    }
    mark("snapshot");
    // A null first handle fails here and is marked "nil"; a later one was skipped above as
    // kUnknown.
    platform::Result<platform::Snapshot> snapshot =
        app ? app->snapshot()
            : platform::Result<platform::Snapshot>(platform::Error{});
    if (!snapshot.ok()) {
      mark("nil");
      continue;
    }
    mark("read");
    // Passed-over apps keep their positions: with app 1 skipped, app 2 still arrives as 2.
    if (!read(i, *snapshot)) return;
  }
}

}  // namespace pelmot::screen
