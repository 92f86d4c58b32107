#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"

// The simulated device: a phone screen scripted by a JSON scene file, with
// apps, element trees, alerts, sheets, a keyboard, scrolling web pages and
// fields that take focus and text. It implements the platform interface for
// the runner and has seed calls, a virtual clock, fault switches and a
// record of what was done to it for tests.
//
// UI calls come from one thread (the serving loop's); seed calls and reads
// of the record may come from test threads at the same time.
namespace pelmot::platform::sim {

enum class ClockMode { kReal, kVirtual };

class SimDevice final : public Platform {
 public:
  // Loads a scene file. On failure the Error names the file, the JSON path
  // of the bad value and what was expected there.
  static Result<std::unique_ptr<SimDevice>> fromFile(
      const std::string& path, ClockMode clock = ClockMode::kReal);

  // Loads a scene from JSON text; `baseDir` resolves relative paths in it
  // (such as "system_root"), `name` stands for the file in error messages.
  static Result<std::unique_ptr<SimDevice>> fromJson(
      const std::string& text, const std::string& baseDir,
      const std::string& name = "<scene>",
      ClockMode clock = ClockMode::kReal);

  ~SimDevice() override;

  // Platform.
  std::shared_ptr<Application> application(
      const std::string& bundleIdentifier) override;
  void sleepForTimeInterval(double seconds) override;
  WallTime now() override;
  std::vector<std::string> preferredLanguages() override;
  std::optional<std::string> defaultSystemRoot() override;
  void setIssueHook(std::function<void(const std::string&)> hook) override;

  // Virtual clock: moves time forward at once (no effect on a real clock).
  void advance(double seconds);

  // Appends one JSON line per action to `path` from now on.
  Result<bool> openEventLog(const std::string& path);

  // The record of what was done: every event as the log would write it,
  // and every issue's description, oldest first.
  std::vector<nlohmann::json> events() const;
  std::vector<std::string> issues() const;

  // Seed calls, from any thread.
  void setAppState(const std::string& bundle, AppState state);

 private:
  struct State;
  explicit SimDevice(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelmot::platform::sim
