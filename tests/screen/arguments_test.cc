#include "screen/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/words.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

// Three apps with distinct states, so each handle shows which app it is.
constexpr char kScene[] = R"({"apps": [
  {"bundle": "A", "state": 4}, {"bundle": "B", "state": 3},
  {"bundle": "C", "state": 2}]})";

std::vector<int> statesOf(const Apps& handles) {
  std::vector<int> states;
  for (const auto& handle : handles) {
    states.push_back(handle ? static_cast<int>(handle->state()) : -1);
  }
  return states;
}

struct AppsCase {
  std::string word;
  std::vector<int> states;  // of the handles, in order
};

class AppsOfWord : public ::testing::TestWithParam<AppsCase> {};

TEST_P(AppsOfWord, GivesAHandlePerPieceInOrder) {
  auto device = testing::deviceFor(kScene);
  ASSERT_TRUE(device);
  EXPECT_EQ(statesOf(apps(*device, command::splitAtCommas(GetParam().word))),
            GetParam().states);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppsOfWord,
    ::testing::Values(AppsCase{"A", {4}}, AppsCase{"A,,B", {4, 3}},
                      AppsCase{"C,B,A", {2, 3, 4}},
                      // A bundle named again is read once, where it came
                      // first.
                      AppsCase{"A,A", {4}}, AppsCase{"B,A,B,C,A", {3, 4, 2}},
                      AppsCase{",", {}}, AppsCase{",,,", {}},
                      // Not trimmed and not case-folded: these name no app.
                      AppsCase{"a, B", {1, 1}},
                      AppsCase{"com.example.missing", {1}}));

}  // namespace
}  // namespace pelmot::screen
