#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// What every command body needs, and nothing of the runner that calls it:
// the reply, the context a body works in, and the shape of a body. The
// feature folders build on this layer and never on the runner.
namespace pelmot::command {

// A reply: a JSON object. Every reply has "ok"; failures carry "error".
using Reply = nlohmann::json;

// "ok" false with `error` as its sentence.
Reply failure(const std::string& error);

// The reply of a body that stopped at a step because its context said so
// (see CommandContext::stopping).
Reply stopped();

// What a command body may use of the runner that calls it. Bodies run on
// the main thread, one at a time; the context outlives every body.
class CommandContext {
 public:
  virtual ~CommandContext() = default;

  // The device the body works on.
  virtual platform::Platform& platform() = 0;

  // The home screen's application (platform::kSpringboard), made once.
  virtual platform::Application& springboard() = 0;

  // Leaves a progress mark (recorded only while a mark list is open).
  virtual void mark(std::string_view text) = 0;

  // The compact description of the last test issue recorded, if any. A body
  // may clear it before an action and read it afterwards.
  virtual std::optional<std::string>& issue() = 0;

  // True once the job this body runs for is to stop at its next step: it
  // has outlived its time limit (its waiter has already sent the give-up
  // reply, so what the body returns is thrown away) or serving is ending.
  // Bodies ask between their steps (drags, snapshots, polls, apps) and then
  // return at once, `stopped()` or what they have; what they did stays done.
  virtual bool stopping() { return false; }
};

}  // namespace pelmot::command
