#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/device.h"

// Shared helpers for the tests.
namespace pelmot::testing {

// Compares a reply with a JSON literal, ignoring "ms" unless the literal has
// it; on a mismatch shows both.
inline ::testing::AssertionResult ReplyEquals(const nlohmann::json& reply,
                                              const std::string& literal) {
  nlohmann::json expected = nlohmann::json::parse(literal);
  nlohmann::json actual = reply;
  if (actual.is_object() && !expected.contains("ms")) actual.erase("ms");
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "reply    " << actual.dump() << "\nexpected " << expected.dump();
}

// A simulated device on the virtual clock for a scene given as JSON text;
// relative paths resolve against `baseDir`. Fails the calling test (and
// gives null) when the scene does not load.
inline std::unique_ptr<platform::sim::SimDevice> deviceFor(
    const std::string& scene, const std::string& baseDir = ".") {
  auto device = platform::sim::SimDevice::fromJson(
      scene, baseDir, "<test scene>", platform::sim::ClockMode::kVirtual);
  if (!device.ok()) {
    ADD_FAILURE() << "scene does not load: " << device.error().message;
    return nullptr;
  }
  return std::move(device.value());
}

}  // namespace pelmot::testing

#define EXPECT_REPLY(reply, literal) \
  EXPECT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
#define ASSERT_REPLY(reply, literal) \
  ASSERT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
