#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "platform/sim/device.h"

// Shared helpers for the tests.
namespace pelmot::testing {

// A fresh private directory, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "pelmot-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
