#include "runner/marks.h"

#include <chrono>
#include <utility>

namespace pelmot::runner {

void Marks::start(platform::WallTime now) {
  std::lock_guard<std::mutex> hold(lock_);
  marks_.clear();
  marking_ = now;
}

void Marks::mark(std::string_view text, platform::WallTime now) {
  // A mark is a diagnostic: it must never disturb the body that leaves it,
  // not even when memory runs out.
  try {
    std::lock_guard<std::mutex> hold(lock_);
    if (!marking_ || marks_.size() >= kMax) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *marking_)
            .count();
    std::string entry;
    entry.reserve(text.size() + 24);
    entry.append(text);
    entry += ' ';
    entry += std::to_string(ms);
    marks_.push_back(std::move(entry));
  } catch (...) {
  }
}

std::vector<std::string> Marks::list() {
  std::lock_guard<std::mutex> hold(lock_);
  return marks_;
}

void Marks::applyTo(command::Reply& reply, double elapsedSeconds,
                    double limitSeconds) {
  const bool succeeded = reply.is_object() && reply.contains("ok") &&
                         reply["ok"].is_boolean() && reply["ok"].get<bool>();
  if (succeeded && elapsedSeconds <= limitSeconds) return;
  if (!reply.is_object()) return;
  reply["marks"] = list();
}

}  // namespace pelmot::runner
