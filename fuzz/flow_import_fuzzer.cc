// The import of a flow file on any bytes: it never crashes; it gives either
// one line naming the flow, in UTF-8, or a scene that the scene loader takes
// as it is and whose app can be read and tapped. The captures the flow names
// are made up from their names: "a.xml", "b.xml" and "c.xml" are screens of
// one app with buttons named a, b and c, "other.xml" is a screen of another
// app, and any other name cannot be read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/import_check.h"
#include "platform/platform.h"
#include "platform/sim/capture_import.h"

namespace {

using pelmot::platform::ElementType;
using pelmot::platform::Error;
using pelmot::platform::Result;
using pelmot::platform::sim::Capture;

std::string screenOf(const std::string& bundle, const std::string& title) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<XCUIElementTypeApplication type=\"XCUIElementTypeApplication\" "
      "name=\"Shop\" label=\"Shop\" bundleId=\"" +
      bundle +
      "\" x=\"0\" y=\"0\" width=\"390\" height=\"844\">\n"
      "<XCUIElementTypeStaticText type=\"XCUIElementTypeStaticText\" "
      "label=\"" +
      title + "\" x=\"20\" y=\"60\" width=\"350\" height=\"30\"/>\n";
  double y = 120;
  for (const char* name : {"a", "b", "c"}) {
    xml += std::string(
               "<XCUIElementTypeButton type=\"XCUIElementTypeButton\" "
               "name=\"") +
           name + "\" label=\"Go " + name + "\" x=\"20\" y=\"" +
           std::to_string(static_cast<int>(y)) +
           "\" width=\"350\" height=\"44\"/>\n";
    y += 60;
  }
  return xml + "</XCUIElementTypeApplication>\n";
}

Result<Capture> readCapture(const std::string& name) {
  if (name == "a.xml" || name == "b.xml" || name == "c.xml") {
    return Capture{name, screenOf("com.example.flow", name)};
  }
  if (name == "other.xml") {
    return Capture{name, screenOf("com.example.other", name)};
  }
  return Error{name + ": cannot be read"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto imported =
      pelmot::platform::sim::importFlow(text, "flow.json", readCapture);
  if (!imported.ok()) {
    pelmot::fuzz::checkOneLine(imported.error().message);
    return 0;
  }
  pelmot::fuzz::checkWarnings(imported->warnings);
  auto loaded = pelmot::fuzz::loadImported(imported->text);
  auto& device = *loaded;
  for (const std::string& bundle : device.bundles()) {
    auto app = device.application(bundle);
    FUZZ_CHECK(app->snapshot().ok());
    for (int round = 0; round < 3; ++round) {
      auto buttons = app->descendantsMatchingType(ElementType::kButton)
                         ->allElementsBoundByIndex();
      if (buttons.empty()) break;
      buttons[static_cast<std::size_t>(round) % buttons.size()]->tap();
      device.clock().sleep(1);
    }
  }
  return 0;
}
