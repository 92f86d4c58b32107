// The record of what was done to the device: one event per action, appended
// to the event log file when one is open, and the issues, which also go to
// the issue hook. Memory keeps only the most recent of each, so that a
// device that serves for hours holds flat memory.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/sim/core.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace field = record_field;
namespace {

using nlohmann::json;

// Event records hold only valid UTF-8 so that they can always be written.
std::string validUtf8(const std::string& text) { return decodeUtf8(text); }

}  // namespace

void Core::setIssueHook(std::function<void(const std::string&)> hook) {
  MutexLock lock(hookMutex_);
  hook_ = hook ? std::make_shared<std::function<void(const std::string&)>>(
                     std::move(hook))
               : nullptr;
}

Status Core::openEventLog(const std::string& path, const json& first) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) {
    return Error{path + ": cannot open the event log: " + std::strerror(errno)};
  }
  MutexLock lock(mutex_);
  if (log_) std::fclose(log_);
  log_ = file;
  if (first.is_object()) writeLogLine(first, sinceLoad());
  return {};
}

void Core::setEventTags(json tags) {
  MutexLock lock(mutex_);
  logTags_ = tags.is_object() ? std::move(tags) : json();
}

void Core::setEventWatch(
    std::function<void(const SimDevice::EventSeen&)> watch) {
  MutexLock lock(mutex_);
  watch_ = std::move(watch);
}

std::vector<json> Core::events() const {
  MutexLock lock(mutex_);
  return {events_.begin(), events_.end()};
}

std::vector<std::string> Core::issues() const {
  MutexLock lock(mutex_);
  return {issues_.begin(), issues_.end()};
}

void Core::clearRecord() {
  MutexLock lock(mutex_);
  events_.clear();
  issues_.clear();
}

void Core::recordEvent(json event) {
  MutexLock lock(mutex_);
  writeEvent(std::move(event));
}

namespace {

// Device time as written: whole milliseconds are as fine as anyone reads.
double millisecondsRounded(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

}  // namespace

void Core::writeLogLine(const json& event, double t) {
  json line = event;
  line[field::kTime] = millisecondsRounded(t);
  if (logTags_.is_object()) {
    for (const auto& [key, value] : logTags_.items()) line[key] = value;
  }
  const std::string text =
      line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fputs(text.c_str(), log_);
  std::fflush(log_);
}

void Core::writeEvent(json event, const std::optional<Rect>& reached) {
  if (log_ || watch_) {
    const double t = sinceLoad();
    if (log_) writeLogLine(event, t);
    if (watch_) {
      // A watch that throws loses its own record, not the device's.
      try {
        watch_(SimDevice::EventSeen{event, millisecondsRounded(t), reached});
      } catch (...) {
      }
    }
  }
  events_.push_back(std::move(event));
  if (events_.size() > kKeptRecords) events_.pop_front();
}

json Core::describeNode(const Node& node) const {
  return {{field::kType, std::string(elementTypeName(node.type))},
          {field::kLabel, validUtf8(labelOf(node))},
          {field::kIdentifier, validUtf8(node.identifier)}};
}

Rect Core::screenFrameOf(const std::vector<NodePtr>& path) const {
  Placement placement;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    placement = childPlacement(*path[i], placement);
  }
  return shifted(path.back()->frame, placement.shift);
}

void Core::recordTouch(json event, const TouchTarget& target) {
  event[field::kApp] =
      target.app ? json(target.app->model.bundle) : json(nullptr);
  event[field::kHit] =
      target.path.empty() ? json(nullptr) : describeNode(*target.path.back());
  std::optional<Rect> reached;
  if (watch_ && !target.path.empty()) reached = screenFrameOf(target.path);
  writeEvent(std::move(event), reached);
}

void Core::recordKey(const std::string& bundle, const std::string& key,
                     unsigned flags) {
  const bool special = key == kKeyDelete || key == kKeyRightArrow;
  if (flags == 0 && !special) {
    // A plain key is typed text: its characters are not written down.
    recordText(bundle, key);
    return;
  }
  writeEvent({{kEventKey, recordKindName(RecordKind::kKey)},
              {field::kApp, validUtf8(bundle)},
              {field::kKey, key == kKeyDelete       ? std::string("delete")
                            : key == kKeyRightArrow ? std::string("rightArrow")
                                                    : validUtf8(key)},
              {field::kModifiers, flags}});
}

void Core::recordText(const std::string& bundle, const std::string& text) {
  writeEvent({{kEventKey, recordKindName(RecordKind::kText)},
              {field::kApp, validUtf8(bundle)},
              {field::kCharacters, characterCount(text)}});
}

void Core::recordIssue(IssuesToDeliver& out, const std::string& description,
                       const std::string& typed) {
  issues_.push_back(description);
  if (issues_.size() > kKeptRecords) issues_.pop_front();
  writeEvent(
      {{kEventKey, recordKindName(RecordKind::kIssue)},
       {field::kDescription, validUtf8(maskedText(description, typed))}});
  out.descriptions.push_back(description);
}

void Core::deliver(const IssuesToDeliver& issues) {
  std::shared_ptr<std::function<void(const std::string&)>> hook;
  {
    MutexLock lock(hookMutex_);
    hook = hook_;
  }
  if (!hook) return;
  for (const auto& description : issues.descriptions) {
    // A hook that throws must not take the device (or the caller) down.
    try {
      (*hook)(description);
    } catch (...) {
    }
  }
}

void Core::reportIssue(const std::string& description) {
  IssuesToDeliver issues;
  {
    MutexLock lock(mutex_);
    recordIssue(issues, description);
  }
  deliver(issues);
}

}  // namespace pelmot::platform::sim
