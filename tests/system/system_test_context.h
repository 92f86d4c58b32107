#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/command.h"
#include "platform/sim/device.h"
#include "tests/support/test_support.h"

// A command context over a simulated device on a virtual clock, for the
// tests of the system-window commands.
namespace pelmot::system::testing {

class SystemTestContext : public platform::CommandContext {
 public:
  explicit SystemTestContext(std::unique_ptr<platform::sim::SimDevice> device)
      : device_(std::move(device)),
        springboard_(device_->application("com.apple.springboard")) {}

  platform::Platform& platform() override { return *device_; }
  platform::Application& springboard() override { return *springboard_; }
  void mark(std::string_view) override {}
  std::optional<std::string>& issue() override { return issue_; }

  platform::sim::SimDevice& device() { return *device_; }

 private:
  std::unique_ptr<platform::sim::SimDevice> device_;
  std::shared_ptr<platform::Application> springboard_;
  std::optional<std::string> issue_;
};

// Loads a scene given as JSON text; relative paths resolve against
// `baseDir`. Fails the calling test (and gives null) when it does not load.
inline std::unique_ptr<SystemTestContext> contextFor(
    const std::string& scene, const std::string& baseDir = ".") {
  std::unique_ptr<platform::sim::SimDevice> device =
      ::pelmot::testing::deviceFor(scene, baseDir);
  if (!device) return nullptr;
  return std::make_unique<SystemTestContext>(std::move(device));
}

}  // namespace pelmot::system::testing
