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
#include "system/not_now.h"
#include "tests/support/test_support.h"

// A command context over a simulated device on a virtual clock, for the
// tests of the command bodies: it keeps the marks the bodies leave and
// takes its environment from the test, never from the process.
namespace pelmot::testing {

class TestContext : public command::CommandContext {
 public:
  explicit TestContext(std::unique_ptr<platform::sim::SimDevice> device,
                       std::map<std::string, std::string> environment = {})
      : device_(std::move(device)),
        springboard_(device_->application("com.apple.springboard")),
        environment_(std::move(environment)) {}

  platform::Platform& platform() override { return *device_; }
  platform::Application& springboard() override { return *springboard_; }
  void mark(std::string_view text) override { marks_.emplace_back(text); }
  std::optional<std::string>& issue() override { return issue_; }
  const std::set<std::string>& notNowTitles() override {
    if (!notNow_) {
      const auto& variables = environment_;
      platform::Environment lookUp =
          [&variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
      };
      notNow_ = system::notNowTitlesFor(lookUp, *device_);
    }
    return *notNow_;
  }

  platform::sim::SimDevice& device() { return *device_; }
  // The marks left so far, without their times, oldest first.
  const std::vector<std::string>& marks() const { return marks_; }
  void clearMarks() { marks_.clear(); }

 private:
  std::unique_ptr<platform::sim::SimDevice> device_;
  std::shared_ptr<platform::Application> springboard_;
  std::map<std::string, std::string> environment_;
  std::optional<std::string> issue_;
  std::vector<std::string> marks_;
  std::optional<std::set<std::string>> notNow_;
};

// Loads a scene given as JSON text; relative paths resolve against
// `baseDir`. Fails the calling test (and gives null) when it does not load.
inline std::unique_ptr<TestContext> contextFor(
    const std::string& scene, const std::string& baseDir = ".",
    std::map<std::string, std::string> environment = {}) {
  std::unique_ptr<platform::sim::SimDevice> device = deviceFor(scene, baseDir);
  if (!device) return nullptr;
  return std::make_unique<TestContext>(std::move(device),
                                       std::move(environment));
}

}  // namespace pelmot::testing
