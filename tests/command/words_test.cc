#include "command/words.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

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
  EXPECT_EQ(splitAtCommas(",x , Y,"), (Pieces{"x ", " Y"}));
  EXPECT_TRUE(splitAtCommas(",").empty());
  EXPECT_TRUE(splitAtCommas("").empty());
}

}  // namespace
}  // namespace pelmot::command
