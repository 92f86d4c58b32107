#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The shape of a command body: what the runner gives it and what it gives
// back. Kept below the features so that they need not know the runner.
namespace pelmot::platform {

// A reply: a JSON object. Every reply has "ok"; failures carry "error".
using Reply = nlohmann::json;

// What a command body may use of the runner that calls it. Bodies run on
// the main thread, one at a time; the context outlives every body.
class CommandContext {
 public:
  virtual ~CommandContext() = default;

  // The device the body works on.
  virtual Platform& platform() = 0;

  // The home-screen application ("com.apple.springboard"), made once.
  virtual Application& springboard() = 0;

  // Leaves a progress mark (recorded only while a mark list is open).
  virtual void mark(std::string_view text) = 0;

  // The compact description of the last test issue recorded, if any. A body
  // may clear it before an action and read it afterwards.
  virtual std::optional<std::string>& issue() = 0;
};

// A body takes its context and the whole trimmed command line.
using CommandBody = Reply (*)(CommandContext& context, const std::string& line);

}  // namespace pelmot::platform
