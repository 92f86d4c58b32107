#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.h"
#include "platform/environment.h"
#include "platform/sim/device.h"
#include "tests/support/test_support.h"

// A command context over a simulated device on a virtual clock, for the
// tests of the command bodies: it keeps the marks the bodies leave and
// gives the bodies nothing of the process.
namespace pelmot::testing {

class TestContext : public command::CommandContext {
 public:
  explicit TestContext(std::unique_ptr<platform::sim::SimDevice> device)
      : device_(std::move(device)),
        springboard_(device_->application("com.apple.springboard")) {}

  platform::Platform& platform() override { return *device_; }
  platform::Application& springboard() override { return *springboard_; }
  void mark(std::string_view text) override { marks_.emplace_back(text); }
  std::optional<std::string>& issue() override { return issue_; }

  platform::sim::SimDevice& device() { return *device_; }
  // The marks left so far, without their times, oldest first.
  const std::vector<std::string>& marks() const { return marks_; }
  void clearMarks() { marks_.clear(); }

 private:
  std::unique_ptr<platform::sim::SimDevice> device_;
  std::shared_ptr<platform::Application> springboard_;
  std::optional<std::string> issue_;
  std::vector<std::string> marks_;
};

// Loads a scene given as JSON text; relative paths resolve against
// `baseDir`. Fails the calling test (and gives null) when it does not load.
inline std::unique_ptr<TestContext> contextFor(
    const std::string& scene, const std::string& baseDir = ".") {
  std::unique_ptr<platform::sim::SimDevice> device = deviceFor(scene, baseDir);
  if (!device) return nullptr;
  return std::make_unique<TestContext>(std::move(device));
}

// An environment that holds `variables` and nothing else.
inline platform::Environment environmentOf(
    std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](
             const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace pelmot::testing
