/*
 * Checks how a command line is cut into words and how words are read as numbers, rectangles and
 * points. Two splitters, one at spaces with an optional limit and one at commas, drop empty
 * pieces. The numeric readers take a comma-separated word and give no value when the count is
 * wrong or a number is not finite. The longer case lists are tables fed to parameterized tests, so
 * a new input is one more row.
 */
#include "command/words.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"

namespace pelmot::command {
namespace {

struct SplitCase {
  std::string line;
  std::size_t maxPieces;
  std::vector<std::string> pieces;
};

class SplitAtSpacesLimited : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtSpacesLimited, KeepsTheLastPieceUnchanged) {
  EXPECT_EQ(splitAtSpaces(GetParam().line, GetParam().maxPieces),
            GetParam().pieces);
}

// At most maxPieces pieces come back, and empty ones do not count. For "tap 0  Allow" with 3, the
// cuts after "tap" and "0" use up one space each, so the rest keeps its second space as " Allow".
// An empty rest is dropped: "read " gives one piece, "read  " gives two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitAtSpacesLimited,
    ::testing::Values(SplitCase{"", 3, {}}, SplitCase{"   ", 3, {}},
                      SplitCase{"read", 2, {"read"}},
                      SplitCase{"read ", 2, {"read"}},
                      SplitCase{"read  ", 2, {"read", " "}},
                      SplitCase{"read a,b c", 2, {"read", "a,b c"}},
                      SplitCase{"  tap   0 Allow", 3, {"tap", "0", "Allow"}},
                      SplitCase{"tap 0  Allow", 3, {"tap", "0", " Allow"}},
                      SplitCase{
                          "tap 0 Allow Once ", 3, {"tap", "0", "Allow Once "}},
                      SplitCase{"tap 0", 3, {"tap", "0"}},
                      SplitCase{"tap 0 ", 3, {"tap", "0"}},
                      SplitCase{"one two", 1, {"one two"}}));

// Without a limit a label with a space falls apart, as "Save Password" does here; under a limit it
// stays whole as the last piece.
TEST(SplitAtSpaces, UnlimitedDropsEveryEmptyPiece) {
  EXPECT_EQ(splitAtSpaces("  tap-sheet  com.x 0   Save Password  "),
            (std::vector<std::string>{"tap-sheet", "com.x", "0", "Save",
                                      "Password"}));
  EXPECT_TRUE(splitAtSpaces("    ").empty());
}

TEST(SplitAtCommas, DropsEmptyPiecesAndKeepsTheRestAsWritten) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(splitAtCommas("A,,B"), (Pieces{"A", "B"}));
  EXPECT_EQ(splitAtCommas("A,A"), (Pieces{"A", "A"}));
  // Spaces are not separators here and are not trimmed, so they stay in "x " and " Y".
  EXPECT_EQ(splitAtCommas(",x , Y,"), (Pieces{"x ", " Y"}));
  EXPECT_TRUE(splitAtCommas(",").empty());
  EXPECT_TRUE(splitAtCommas("").empty());
}

struct NumbersCase {
  std::string word;
  std::size_t count;
  // No value means the word is refused, which differs from the empty list that "" gives for a
  // count of 0.
  std::optional<std::vector<double>> values;
};

class Numbers : public ::testing::TestWithParam<NumbersCase> {};

// Pieces that do not convert are dropped before the count is compared: "10,x,20,300,400" leaves
// four numbers and passes for 4, while "10,20,300,400,5" leaves five and is refused.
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

// A negative width is added to x and then made positive, and a negative height does the same to y:
// "100,20,-40,30" gives x = 100 - 40 = 60 and width 40.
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
    // An empty result has to end the test here, before it is dereferenced below.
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
    // One non-finite piece is enough, whatever the others are: "x,nan" counts, but "nanx,1" does
    // not, because "nanx" is no number.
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

}  // namespace
}  // namespace pelmot::command
