#include "platform/sim/device.h"

// Placeholder so that everything links while the device is being built.
namespace pelmot::platform::sim {

struct SimDevice::State {};

SimDevice::SimDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}
SimDevice::~SimDevice() = default;

Result<std::unique_ptr<SimDevice>> SimDevice::fromFile(const std::string& path,
                                                       ClockMode) {
  return Error{path + ": the simulated device is not built yet"};
}
Result<std::unique_ptr<SimDevice>> SimDevice::fromJson(const std::string&,
                                                       const std::string&,
                                                       const std::string& name,
                                                       ClockMode) {
  return Error{name + ": the simulated device is not built yet"};
}
std::shared_ptr<Application> SimDevice::application(const std::string&) {
  return nullptr;
}
void SimDevice::sleepForTimeInterval(double) {}
WallTime SimDevice::now() { return WallClock::now(); }
std::vector<std::string> SimDevice::preferredLanguages() { return {"en"}; }
std::optional<std::string> SimDevice::defaultSystemRoot() { return {}; }
void SimDevice::setIssueHook(std::function<void(const std::string&)>) {}
void SimDevice::advance(double) {}
Result<bool> SimDevice::openEventLog(const std::string& path) {
  return Error{path + ": not built yet"};
}
std::vector<nlohmann::json> SimDevice::events() const { return {}; }
std::vector<std::string> SimDevice::issues() const { return {}; }
void SimDevice::setAppState(const std::string&, AppState) {}

}  // namespace pelmot::platform::sim
