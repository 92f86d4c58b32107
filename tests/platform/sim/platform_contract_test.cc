// The platform contract (tests/platform/contract/) on the simulated device,
// on an empty forwarding wrapper around it, and on the fault wrapper with a
// schedule of no rules, with the device's effects and over a plain platform
// without them: each shows the contract screen, made from a scene.

#include "tests/platform/contract/platform_contract.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/sim/fault_device.h"
#include "platform/sim/faults.h"
#include "platform/wrapper.h"

namespace pelmot::platform::contract {
namespace {

using nlohmann::json;

// What each app of the contract screen shows, in the device's scene form.
const char kScreen[] = R"({
  "com.apple.springboard": [
    {"type": "alert", "label": "Hello", "frame": [50, 300, 290, 200],
     "children": [
      {"type": "button", "label": "Cancel", "frame": [50, 450, 145, 50],
       "on_tap": [{"dismiss": true}]},
      {"type": "button", "label": "OK", "frame": [195, 450, 145, 50],
       "on_tap": [{"dismiss": true}]}]}],
  "com.example.contract": [
    {"type": "button", "label": "Go", "frame": [20, 100, 100, 40]},
    {"type": "textField", "frame": [20, 200, 350, 40]}],
  "com.example.contract.behind": [
    {"type": "button", "label": "One", "frame": [20, 100, 100, 40]},
    {"type": "button", "label": "Two", "frame": [20, 150, 100, 40]},
    {"type": "button", "label": "Three", "frame": [20, 200, 100, 40]},
    {"type": "staticText", "label": "Caf\u00e9", "frame": [20, 250, 100, 20]},
    {"type": "sheet", "label": "Share", "frame": [0, 500, 390, 344],
     "children": [
      {"type": "button", "label": "Not Now", "frame": [20, 780, 350, 44]}]}],
  "com.example.contract.suspended": [
    {"type": "button", "label": "Asleep", "frame": [20, 100, 100, 40]}]
})";

std::unique_ptr<sim::SimDevice> contractDevice() {
  json scene = {{"languages", {kLanguages[0], kLanguages[1]}},
                {"system_root", kSystemRoot},
                {"apps", json::array()}};
  const json states = {
      {kSpringboard, 4}, {kBundle, 4}, {kBehind, 3}, {kSuspended, 2}};
  const json screen = json::parse(kScreen);
  for (const auto& [bundle, nodes] : screen.items()) {
    scene["apps"].push_back(
        {{"bundle", bundle}, {"state", states[bundle]}, {"tree", nodes}});
  }
  auto device = sim::SimDevice::fromJson(scene.dump(), "/", "<contract>",
                                         sim::ClockMode::kVirtual);
  if (!device.ok()) return nullptr;
  return std::move(device.value());
}

struct SimFactory {
  static std::shared_ptr<Platform> make() { return contractDevice(); }
};

// A device and the wrapper `Wrap` around it, owned together; the platform
// handed out is the wrapper.
template <typename Wrap>
struct Wrapped {
  template <typename... Args>
  explicit Wrapped(std::unique_ptr<sim::SimDevice> owned, Args&&... args)
      : device(std::move(owned)),
        wrapper(*device, std::forward<Args>(args)...) {}
  std::unique_ptr<sim::SimDevice> device;
  Wrap wrapper;
};

template <typename Wrap, typename... Args>
std::shared_ptr<Platform> wrappedDevice(Args&&... args) {
  std::unique_ptr<sim::SimDevice> device = contractDevice();
  if (!device) return nullptr;
  auto both = std::make_shared<Wrapped<Wrap>>(std::move(device),
                                              std::forward<Args>(args)...);
  return std::shared_ptr<Platform>(both, &both->wrapper);
}

// The same screen through a wrapper that adds nothing.
struct WrappedSimFactory {
  static std::shared_ptr<Platform> make() {
    return wrappedDevice<PlatformWrapper>();
  }
};

// The same screen through the fault device, whose schedule has no rules:
// every call meets its faults, and none is there.
struct FaultFreeSimFactory {
  static std::shared_ptr<Platform> make() {
    return wrappedDevice<sim::FaultDevice>(
        std::vector<std::shared_ptr<sim::FaultSource>>{
            std::make_shared<sim::FaultSchedule>(
                std::vector<sim::FaultRule>{})});
  }
};

// The fault wrapper over a plain wrapper of the device, without the
// device's effects: what it needs of a platform is the interface alone.
struct FaultFreeBareFactory {
  static std::shared_ptr<Platform> make() {
    std::unique_ptr<sim::SimDevice> device = contractDevice();
    if (!device) return nullptr;
    struct Layers {
      explicit Layers(std::unique_ptr<sim::SimDevice> owned)
          : device(std::move(owned)),
            plain(*device),
            faults(plain, nullptr, {}) {}
      std::unique_ptr<sim::SimDevice> device;
      PlatformWrapper plain;
      sim::FaultDevice faults;
    };
    auto layers = std::make_shared<Layers>(std::move(device));
    return std::shared_ptr<Platform>(layers, &layers->faults);
  }
};

using Factories = ::testing::Types<SimFactory, WrappedSimFactory,
                                   FaultFreeSimFactory, FaultFreeBareFactory>;
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformContract, Factories);
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformHittability, Factories);

}  // namespace
}  // namespace pelmot::platform::contract
