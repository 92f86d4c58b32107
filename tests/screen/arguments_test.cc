#include "screen/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace pelmot::screen {
namespace {

struct NumbersCase {
  std::string word;
  std::size_t count;
  std::optional<std::vector<double>> values;
};

class Numbers : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(Numbers, CountsOnlyThePiecesThatConvert) {
  EXPECT_EQ(numbers(GetParam().word, GetParam().count), GetParam().values);
}

using V = std::vector<double>;
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    ::testing::Values(
        NumbersCase{"10,20,300,400", 4, V{10, 20, 300, 400}},
        NumbersCase{"10,,20,300,400", 4, V{10, 20, 300, 400}},
        NumbersCase{",10,20,300,400,", 4, V{10, 20, 300, 400}},
        NumbersCase{"10,x,20,300,400", 4, V{10, 20, 300, 400}},
        NumbersCase{"10,20,300", 4, std::nullopt},
        NumbersCase{"10,20,300,400,5", 4, std::nullopt},
        NumbersCase{"-5.5,1e2", 2, V{-5.5, 100}},
        NumbersCase{"+1.5,.5", 2, V{1.5, 0.5}},
        // Pieces with white space or trailing text are not numbers.
        NumbersCase{" 1,2,3", 2, V{2, 3}}, NumbersCase{"1 ,2", 2, std::nullopt},
        NumbersCase{"12px,3,4", 2, V{3, 4}},
        // A decimal comma is a separator, whatever the process locale.
        NumbersCase{"1,5", 1, std::nullopt}, NumbersCase{"", 0, V{}},
        NumbersCase{",", 2, std::nullopt},
        // A number that is not finite names no place: the word is refused,
        // though a piece that is no number at all is only skipped.
        NumbersCase{"nan,nan", 2, std::nullopt},
        NumbersCase{"inf,-inf", 2, std::nullopt},
        NumbersCase{"1e999,5", 2, std::nullopt},
        NumbersCase{"5,-1e999", 2, std::nullopt},
        NumbersCase{"nan,5,6", 2, std::nullopt},
        NumbersCase{"0,0,390,infinity,844", 4, std::nullopt},
        NumbersCase{"1e308,-1e308", 2, V{1e308, -1e308}}));

TEST(WindowRect, IsTheFrameFormAsARectangle) {
  EXPECT_EQ(windowRect("0,47,390,797"), (platform::Rect{0, 47, 390, 797}));
  EXPECT_EQ(windowRect("0,0,390"), std::nullopt);
  EXPECT_EQ(windowRect("0,0,NAN,797"), std::nullopt);
}

TEST(WindowRect, ANegativeSizeIsTheAreaWrittenFromTheOtherCorner) {
  const std::vector<std::pair<std::string, platform::Rect>> cases = {
      {"390,844,-390,-844", {0, 0, 390, 844}},
      {"100,20,-40,30", {60, 20, 40, 30}},
      {"10,200,30,-50", {10, 150, 30, 50}},
      {"-0,-0,-0,-0", {-0.0, -0.0, 0, 0}},
  };
  for (const auto& [word, rect] : cases) {
    SCOPED_TRACE(word);
    const std::optional<platform::Rect> window = windowRect(word);
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, rect);
    EXPECT_GE(window->width, 0);
    EXPECT_GE(window->height, 0);
  }
}

TEST(PointWord, IsThePointFormAndRefusesWhatIsNotFinite) {
  EXPECT_EQ(pointWord("12.5,-3"), (platform::Point{12.5, -3}));
  EXPECT_EQ(pointWord("12.5"), std::nullopt);
  EXPECT_EQ(pointWord("inf,3"), std::nullopt);
  struct Case {
    std::string word;
    bool nonFinite;
  };
  for (const Case& c : std::vector<Case>{{"nan,nan", true},
                                         {"inf,-inf", true},
                                         {"1e999,5", true},
                                         {"x,nan", true},
                                         {"1,2", false},
                                         {"x,y", false},
                                         {"nanx,1", false},
                                         {"", false}}) {
    EXPECT_EQ(holdsNonFinite(c.word), c.nonFinite) << c.word;
  }
}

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
  EXPECT_EQ(statesOf(apps(*device, GetParam().word)), GetParam().states);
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
