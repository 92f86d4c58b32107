#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/device.h"
#include "tests/support/temp_dir.h"

// Shared helpers for the tests.
namespace pelmot::testing {

// JSON equality with numbers compared by their exact value. The library's
// == casts an unsigned integer to a signed one, so it holds -5 equal to
// 2^64 - 5; here integers must agree in sign too, and a double equals an
// integer only when it is that whole number (52.0 and 52).
inline bool sameJson(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) {
      return a.get<long double>() == b.get<long double>();
    }
    const bool aNegative =
        a.is_number_unsigned() ? false : a.get<long long>() < 0;
    const bool bNegative =
        b.is_number_unsigned() ? false : b.get<long long>() < 0;
    if (aNegative != bNegative) return false;
    if (aNegative) return a.get<long long>() == b.get<long long>();
    return a.get<unsigned long long>() == b.get<unsigned long long>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !sameJson(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// sameJson for gtest, showing both on a mismatch.
inline ::testing::AssertionResult JsonEquals(const nlohmann::json& actual,
                                             const nlohmann::json& expected) {
  if (sameJson(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual   " << actual.dump() << "\nexpected " << expected.dump();
}

// Compares a reply with a JSON literal, ignoring "ms" unless the literal has
// it; on a mismatch shows both.
inline ::testing::AssertionResult ReplyEquals(const nlohmann::json& reply,
                                              const std::string& literal) {
  nlohmann::json expected = nlohmann::json::parse(literal);
  nlohmann::json actual = reply;
  if (actual.is_object() && !expected.contains("ms")) actual.erase("ms");
  if (sameJson(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "reply    " << actual.dump() << "\nexpected " << expected.dump();
}

// A Result or a Status for gtest: success, or a failure that shows the
// error's message.
template <typename Outcome>
::testing::AssertionResult IsOk(const Outcome& outcome) {
  if (outcome.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << outcome.error().message;
}

// Names a parameterized test's cases after their `what` text, each
// character that is not a letter or digit made '_' (gtest allows no other).
struct NamedByWhat {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (const char* c = info.param.what; *c; ++c) {
      name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
  }
};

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

// How often `needle` stands in `text`, without overlaps. (Plain searches:
// the standard library's regular expressions recurse per character and
// overflow the stack on a page of pictures under the sanitizers.)
inline std::size_t occurrences(const std::string& text,
                               const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace pelmot::testing

// A Result or a Status that must be a success; on failure the error's
// message is shown (more may be streamed after it).
#define EXPECT_OK(outcome) EXPECT_TRUE(::pelmot::testing::IsOk((outcome)))
#define ASSERT_OK(outcome) ASSERT_TRUE(::pelmot::testing::IsOk((outcome)))
#define EXPECT_JSON(actual, expected) \
  EXPECT_TRUE(::pelmot::testing::JsonEquals((actual), (expected)))
#define ASSERT_JSON(actual, expected) \
  ASSERT_TRUE(::pelmot::testing::JsonEquals((actual), (expected)))
#define EXPECT_REPLY(reply, literal) \
  EXPECT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
#define ASSERT_REPLY(reply, literal) \
  ASSERT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
