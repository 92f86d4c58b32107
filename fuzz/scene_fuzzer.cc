// The scene loader on any text: it never crashes; a refusal names the file
// and is UTF-8; a scene that loads gives a device whose apps can be
// snapshot, tapped and typed into without a fault, every app keeping an
// application element at the root of its tree.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/sim/scene.h"
#include "platform/snapshot_walk.h"
#include "platform/text.h"

namespace {

using pelmot::platform::ElementType;
using pelmot::platform::Snapshot;
using pelmot::platform::sim::SimDevice;

// Taps per app: enough to run the actions of a small scene, few enough that
// one input stays fast.
constexpr std::size_t kTapsPerApp = 8;

void checkSnapshots(SimDevice& device) {
  for (const std::string& bundle : device.bundles()) {
    auto snapshot = device.application(bundle)->snapshot();
    if (!snapshot.ok()) continue;  // a scene may make snapshots fail
    FUZZ_CHECK(snapshot->elementType == ElementType::kApplication);
    pelmot::platform::walkSnapshot(*snapshot, [](const Snapshot& node, int) {
      FUZZ_CHECK(pelmot::platform::isValidUtf8(node.label));
      FUZZ_CHECK(pelmot::platform::isValidUtf8(node.identifier));
      if (const std::string* value = node.textValue()) {
        FUZZ_CHECK(pelmot::platform::isValidUtf8(*value));
      }
      // The loader refuses what would put a frame beyond the finite.
      FUZZ_CHECK(std::isfinite(node.frame.x) && std::isfinite(node.frame.y) &&
                 std::isfinite(node.frame.width) &&
                 std::isfinite(node.frame.height));
      return pelmot::platform::Visit::kDescend;
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto loaded = SimDevice::fromJson(text, "/nonexistent", "fuzz.json",
                                    pelmot::platform::sim::ClockMode::kVirtual);
  if (!loaded.ok()) {
    const std::string& message = loaded.error().message;
    FUZZ_CHECK(message.starts_with("fuzz.json: "));
    FUZZ_CHECK(pelmot::platform::isValidUtf8(message));
    return 0;
  }
  SimDevice& device = **loaded;
  const std::vector<std::string> bundles = device.bundles();
  const std::set<std::string> unique(bundles.begin(), bundles.end());
  FUZZ_CHECK(unique.size() == bundles.size());
  FUZZ_CHECK(unique.count(pelmot::platform::kSpringboard) == 1);
  checkSnapshots(device);

  for (const std::string& bundle : bundles) {
    auto app = device.application(bundle);
    auto elements = app->descendantsMatchingType(ElementType::kAny)
                        ->allElementsBoundByIndex();
    for (std::size_t i = 0; i < elements.size() && i < kTapsPerApp; ++i) {
      elements[i]->tap();
    }
    app->typeText("x");
    device.advance(1.0);
  }
  checkSnapshots(device);
  return 0;
}
