#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/sim/device.h"
#include "platform/text.h"

// What the importers of captured screens and of flows must give on any
// input: a refusal of one line in UTF-8, or warnings of one line each and a
// scene the loader takes as it is.
namespace pelmot::fuzz {

inline void checkOneLine(const std::string& text) {
  FUZZ_CHECK(!text.empty() && text.find('\n') == std::string::npos);
  FUZZ_CHECK(platform::isValidUtf8(text));
}

inline void checkWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) checkOneLine(warning);
}

// The imported scene loaded on the virtual clock; a scene the loader
// refuses is a broken invariant, reported with the loader's sentence.
inline std::unique_ptr<platform::sim::SimDevice> loadImported(
    const std::string& scene) {
  auto loaded =
      platform::sim::SimDevice::fromJson(scene, "/nonexistent", "imported.json",
                                         platform::sim::ClockMode::kVirtual);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
  }
  FUZZ_CHECK(loaded.ok());
  return std::move(*loaded);
}

}  // namespace pelmot::fuzz
