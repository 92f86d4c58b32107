// The fault-schedule reader on any text: it never crashes; a refusal names
// the file and is UTF-8; a schedule that reads meets a small device's
// snapshots, touches, keys, typing and state reads without a fault of the
// runner's own, and every fault it records encodes as JSON.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/sim/fault_device.h"
#include "platform/sim/faults.h"
#include "platform/text.h"

namespace {

using pelmot::platform::kCommandFlag;
using pelmot::platform::kKeyRightArrow;
using pelmot::platform::Vector;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::FaultDevice;
using pelmot::platform::sim::FaultSchedule;
using pelmot::platform::sim::FaultSource;
using pelmot::platform::sim::SimDevice;

// The apps a schedule's rules may name.
constexpr char kScene[] = R"({"apps": [
  {"bundle": "a.b", "tree": [
    {"type": "textField", "identifier": "f", "frame": [0, 100, 390, 44]},
    {"type": "button", "label": "go", "frame": [0, 200, 390, 44],
     "on_tap": [{"state": "c.d", "to": 4}]},
    {"type": "webView", "frame": [0, 300, 390, 300], "content": [390, 900],
     "children": [{"type": "staticText", "label": "t",
                   "frame": [0, 0, 100, 20]}]}]},
  {"bundle": "c.d", "state": 3}]})";

// Typed in every round; only its length may reach the record.
constexpr char kTyped[] = "h\xC3\xA9llo w\xC3\xB6rld";

// Calls per input: enough for "call" and "every" rules of small numbers.
constexpr int kRounds = 6;

void exercise(FaultDevice& device) {
  auto app = device.application("a.b");
  auto screen = app->coordinateWithNormalizedOffset(Vector{0, 0});
  for (int i = 0; i < kRounds; ++i) {
    (void)app->snapshot();
    (void)app->state();
    screen->coordinateWithOffset(Vector{195, 122})->tap();
    app->typeKey(kKeyRightArrow, kCommandFlag);
    app->typeText(kTyped);
    auto from = screen->coordinateWithOffset(Vector{195, 450});
    auto to = screen->coordinateWithOffset(Vector{195, 350});
    from->pressForDurationThenDragToCoordinate(0.05, *to, 400, 0.2);
    app->descendantsMatchingType(pelmot::platform::ElementType::kButton)
        ->firstMatch()
        ->tap();
    (void)device.application("com.apple.springboard")->alerts()->count();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto rules = pelmot::platform::sim::parseFaultFile(text, "faults.json");
  if (!rules.ok()) {
    const std::string& message = rules.error().message;
    FUZZ_CHECK(message.starts_with("faults.json: "));
    FUZZ_CHECK(pelmot::platform::isValidUtf8(message));
    return 0;
  }
  auto simulated =
      SimDevice::fromJson(kScene, ".", "scene", ClockMode::kVirtual);
  FUZZ_CHECK(simulated.ok());
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<FaultSchedule>(std::move(rules.value()))};
  FaultDevice device(**simulated, std::move(sources));
  int issues = 0;
  device.setIssueHook([&issues](const std::string&) { ++issues; });
  exercise(device);
  device.setIssueHook({});
  for (const auto& event : (*simulated)->events()) {
    FUZZ_CHECK(event.is_object());
    FUZZ_CHECK(pelmot::fuzz::roundTrips(event));
    // Typed text is counted, never written (unless the schedule itself
    // wrote it, say as an issue's description).
    FUZZ_CHECK(text.find(kTyped) != std::string::npos ||
               event.dump().find(kTyped) == std::string::npos);
  }
  return 0;
}
