#include "command/arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command/protocol.h"

namespace pelmot::command {
namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The typed arguments of `line` for its row in one line: each argument of
// the row as its kind's name and value, "-" when left out; "refused" when
// the line does not parse.
std::string shown(const std::string& line) {
  const CommandRow& row = *protocolRow(line.substr(0, line.find(' ')));
  const std::optional<Arguments> parsed = parse(row, line);
  if (!parsed) return "refused";
  std::string text;
  std::size_t distances = 0;
  for (const Argument& argument : row.arguments) {
    if (!text.empty()) text += ' ';
    text += std::string(kindName(argument.kind)) + "=";
    const bool given = argument.kind == Kind::kDistance
                           ? distances < 2  // both are required
                           : parsed->given(argument.kind);
    if (!given) {
      text += '-';
      continue;
    }
    switch (argument.kind) {
      case Kind::kBundle:
        text += parsed->bundle();
        break;
      case Kind::kBundles:
        text += '[';
        for (const std::string& bundle : parsed->bundles()) {
          text += bundle + ';';
        }
        text += ']';
        break;
      case Kind::kWindow: {
        const platform::Rect r = parsed->window();
        text += number(r.x) + "," + number(r.y) + "," + number(r.width) + "," +
                number(r.height);
        break;
      }
      case Kind::kIndex:
        text += std::to_string(parsed->index());
        break;
      case Kind::kLabel:
        text += "'" + parsed->label() + "'";
        break;
      case Kind::kText:
        text += "'" + parsed->text() + "'";
        break;
      case Kind::kDistance:
        text += number(parsed->distance(distances++));
        break;
      case Kind::kPoint:
        text += number(parsed->point()->x) + "," + number(parsed->point()->y);
        break;
    }
  }
  return text;
}

struct LineCase {
  std::string line;
  std::string shown;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << '"' << c.line << '"';
}

class ParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, ReadsEachWordAsItsKind) {
  EXPECT_EQ(shown(GetParam().line), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLine,
    ::testing::Values(
        // read: the list is the rest of the line, spaces and all; a line
        // without it gives none, a list of commas an empty one.
        LineCase{"read", "bundles=-"},
        LineCase{"read a,,b a", "bundles=[a;b a;]"},
        LineCase{"read  a", "bundles=[ a;]"}, LineCase{"read ,", "bundles=[]"},
        // tap: the label is the rest of the line, then percent-decoded.
        LineCase{"tap 0 Allow Once", "index=0 label='Allow Once'"},
        LineCase{"tap +2  Don%27t", "index=2 label=' Don't'"},
        LineCase{"tap 0", "refused"}, LineCase{"tap 0.0 A", "refused"},
        LineCase{"tap 9223372036854775808 A", "refused"},
        LineCase{"tap -9223372036854775808 A",
                 "index=-9223372036854775808 label='A'"},
        LineCase{"tap 0 50%", "refused"},
        // The sheet rows take the bundle whole and one word per argument.
        LineCase{"read-sheet a,b", "bundle=a,b"},
        LineCase{"read-sheet", "refused"},
        LineCase{"read-sheet a b", "refused"},
        LineCase{"tap-sheet a 1 Not%20Now", "bundle=a index=1 label='Not Now'"},
        LineCase{"tap-sheet a 1 Not Now", "refused"},
        // read-app: exactly two words; the window standardized, its
        // pieces that are no number skipped.
        LineCase{"read-app a,a 10,20,-5,-10",
                 "bundles=[a;a;] window=5,10,5,10"},
        LineCase{"read-app , 0,x,0,1,1", "bundles=[] window=0,0,1,1"},
        LineCase{"read-app a 0,0,390", "refused"},
        LineCase{"read-app a 0,0,nan,1", "refused"},
        LineCase{"read-app a 0,0,1,1 extra", "refused"},
        // tap-app: the point is let go when malformed, refused when not
        // finite, and words after it are not read.
        LineCase{"tap-app a 0,0,1,1 0 L",
                 "bundles=[a;] window=0,0,1,1 index=0 label='L' point=-"},
        LineCase{"tap-app a 0,0,1,1 0 L 5,6 x y",
                 "bundles=[a;] window=0,0,1,1 index=0 label='L' point=5,6"},
        LineCase{"tap-app a 0,0,1,1 0 L x,y",
                 "bundles=[a;] window=0,0,1,1 index=0 label='L' point=-"},
        LineCase{"tap-app a 0,0,1,1 0 L 1,inf", "refused"},
        LineCase{"tap-app a 0,0,1,1 0", "refused"},
        // swipe-app: distances whole numbers and finite, a point that must
        // be one, and one app at least.
        LineCase{"swipe-app a 0,0,1,1 -0.5 1e2",
                 "bundles=[a;] window=0,0,1,1 distance=-0.5 distance=100 "
                 "point=-"},
        LineCase{"swipe-app a 0,0,1,1 0 1 2,3",
                 "bundles=[a;] window=0,0,1,1 distance=0 distance=1 "
                 "point=2,3"},
        LineCase{"swipe-app a 0,0,1,1 0 1 x,y", "refused"},
        LineCase{"swipe-app a 0,0,1,1 0 1e999", "refused"},
        LineCase{"swipe-app a 0,0,1,1 0,1 1", "refused"},
        LineCase{"swipe-app ,, 0,0,1,1 0 1", "refused"},
        LineCase{"swipe-app a 0,0,1,1 0 1 2,3 4", "refused"},
        // type-app: the text is optional and percent-decoded.
        LineCase{"type-app a 0,0,1,1 0 E-mail",
                 "bundles=[a;] window=0,0,1,1 index=0 label='E-mail' text=-"},
        LineCase{"type-app a 0,0,1,1 0 E-mail a%20b",
                 "bundles=[a;] window=0,0,1,1 index=0 label='E-mail' "
                 "text='a b'"},
        LineCase{"type-app a 0,0,1,1 0 E-mail %", "refused"},
        LineCase{"type-app , 0,0,1,1 0 E-mail", "refused"},
        LineCase{"ping", ""}, LineCase{"ping now", "refused"}));

TEST(ParseLine, AnswerGivesTheUsageOrTheBodysReply) {
  struct NoContext : CommandContext {
    platform::Platform& platform() override { std::abort(); }
    platform::Application& springboard() override { std::abort(); }
    void mark(std::string_view) override {}
    std::optional<std::string>& issue() override { return issue_; }
    std::optional<std::string> issue_;
  } context;
  int called = 0;
  const Body body = [&called](CommandContext&, const Arguments& arguments) {
    ++called;
    return Reply{{"ok", true}, {"label", arguments.label()}};
  };
  EXPECT_EQ(answer(context, "tap 0 A%20B", body),
            (Reply{{"ok", true}, {"label", "A B"}}));
  EXPECT_EQ(answer(context, "tap x A", body), usage("tap"));
  EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace pelmot::command
