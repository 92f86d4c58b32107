#include "runner/marks.h"

#include <chrono>
#include <utility>

namespace pelmot::runner {

void Marks::start(platform::WallTime now) {
  platform::MutexLock hold(lock_);
  marks_.clear();
  marking_ = now;
}

void Marks::mark(std::string_view text, platform::WallTime now) {
  // A mark is a diagnostic: it must never disturb the body that leaves it,
  // not even when memory runs out.
  try {
    platform::MutexLock hold(lock_);
    if (!marking_ || marks_.size() >= kMax) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *marking_)
            .count();
    std::string entry;
    entry.reserve(text.size() + 24);
    entry.append(text);
    entry += ' ';
    entry += std::to_string(ms);
    marks_.push_back(Mark{std::move(entry), ms});
  } catch (...) {
  }
}

std::vector<std::string> Marks::list(std::optional<double> bySeconds) {
  platform::MutexLock hold(lock_);
  std::vector<std::string> texts;
  texts.reserve(marks_.size());
  for (const Mark& mark : marks_) {
    if (bySeconds && static_cast<double>(mark.ms) > *bySeconds * 1000) break;
    texts.push_back(mark.text);
  }
  return texts;
}

void Marks::applyTo(command::Reply& reply, double elapsedSeconds,
                    double limitSeconds) {
  const bool succeeded = reply.is_object() && reply.contains("ok") &&
                         reply["ok"].is_boolean() && reply["ok"].get<bool>();
  if (succeeded && elapsedSeconds <= limitSeconds) return;
  if (!reply.is_object()) return;
  // A body that ran past the reply (a give-up) may have marked on: what
  // it marked after the reply was settled is not the reply's.
  reply["marks"] = list(elapsedSeconds);
}

}  // namespace pelmot::runner
