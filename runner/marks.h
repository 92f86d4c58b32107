#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "platform/locks.h"
#include "platform/platform.h"

// Progress marks: short timestamped notes that job bodies leave so that a
// failed or slow `type-app` reply can show where its time went. Marks are
// recorded only once a list has been started, and at most kMax per list.
namespace pelmot::runner {

class Marks {
 public:
  static constexpr std::size_t kMax = 200;

  // Empties the list and starts timing it from `now`. Any thread.
  void start(platform::WallTime now);

  // Appends `text`, a space and the whole milliseconds since the start;
  // nothing before a list was started or once it holds kMax marks. Never
  // fails. Any thread.
  void mark(std::string_view text, platform::WallTime now);

  // A copy of the list, oldest first; only the marks stamped no later than
  // `bySeconds` after the start, when given.
  std::vector<std::string> list(std::optional<double> bySeconds = {});

  // The marks rule: a reply that is "ok" true and took no more than
  // `limitSeconds` goes without marks; any other gets "marks" (an array,
  // possibly empty): those stamped within `elapsedSeconds`.
  void applyTo(command::Reply& reply, double elapsedSeconds,
               double limitSeconds);

 private:
  platform::Mutex lock_;
  struct Mark {
    std::string text;  // the text, a space and `ms`
    long long ms = 0;  // whole milliseconds since the start
  };
  std::vector<Mark> marks_ GUARDED_BY(lock_);
  std::optional<platform::WallTime> marking_ GUARDED_BY(lock_);
};

}  // namespace pelmot::runner
