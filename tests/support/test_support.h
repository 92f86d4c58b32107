#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace pelmot::testing

#define EXPECT_REPLY(reply, literal) \
  EXPECT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
#define ASSERT_REPLY(reply, literal) \
  ASSERT_TRUE(::pelmot::testing::ReplyEquals((reply), (literal)))
