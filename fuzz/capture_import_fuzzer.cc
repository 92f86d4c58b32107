// The import of captured screens on any bytes: it never crashes; it gives
// either one line naming the capture, in UTF-8, or a scene with "$schema"
// that the scene loader takes as it is and whose apps can be read and
// tapped. The input is one capture, or two when it holds a NUL byte (the
// bytes before it and after it), so that bundles and screens of several
// captures meet.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/import_check.h"
#include "platform/platform.h"
#include "platform/sim/capture_import.h"

namespace {

using pelmot::platform::ElementType;
using pelmot::platform::sim::Capture;

// Taps per app, enough to reach a few nodes of a small capture.
constexpr std::size_t kTapsPerApp = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<Capture> captures;
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string::npos) {
    captures.push_back({"a.xml", bytes});
  } else {
    captures.push_back({"a.xml", bytes.substr(0, nul)});
    captures.push_back({"b.xml", bytes.substr(nul + 1)});
  }
  auto imported =
      pelmot::platform::sim::importCaptures(captures, {"com.example.given"});
  if (!imported.ok()) {
    const std::string& message = imported.error().message;
    FUZZ_CHECK(message.starts_with("a.xml: ") ||
               message.starts_with("b.xml: "));
    pelmot::fuzz::checkOneLine(message);
    return 0;
  }
  pelmot::fuzz::checkWarnings(imported->warnings);
  const nlohmann::json scene =
      nlohmann::json::parse(imported->text, nullptr, false);
  FUZZ_CHECK(scene.is_object() && scene.contains("$schema"));
  FUZZ_CHECK(scene["apps"].size() == captures.size());
  auto loaded = pelmot::fuzz::loadImported(imported->text);
  auto& device = *loaded;
  for (const std::string& bundle : device.bundles()) {
    auto app = device.application(bundle);
    FUZZ_CHECK(app->snapshot().ok());
    auto elements = app->descendantsMatchingType(ElementType::kAny)
                        ->allElementsBoundByIndex();
    for (std::size_t i = 0; i < elements.size() && i < kTapsPerApp; ++i) {
      elements[i]->tap();
    }
    app->typeText("x");
  }
  return 0;
}
