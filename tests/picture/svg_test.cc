// The SVG writer and the text fitting every picture relies on.
#include "picture/svg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/text_layout.h"
#include "tests/picture/xml_check.h"

namespace pelmot::picture {
namespace {

using testing::XmlNode;
using testing::XmlReader;

TEST(Svg, EscapesWhatWouldBreakTheDocument) {
  // Text that already looks like an entity is escaped again, so it reads back as typed. Characters
  // XML does not allow become U+FFFD instead of being dropped; tab and line feed are allowed and
  // stay. The string with a NUL is given its length, 5, as a literal alone would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {"say \"hi\" 'now'", "say &quot;hi&quot; &apos;now&apos;"},
      {"]]> and &amp;", "]]&gt; and &amp;amp;"},
      {"tab\tline\nend", "tab\tline\nend"},
      {"bell\x07 nul", "bell\uFFFD nul"},
      {std::string("nul\0!", 5), "nul\uFFFD!"},
      {"bad \xff byte", "bad \uFFFD byte"},
      {"\uFFFE", "\uFFFD"},
      {"emoji \U0001F389 שלום", "emoji \U0001F389 שלום"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escapeXml(text), escaped) << text;
  }
}

TEST(Svg, WritesNumbersThatReadBackExactly) {
  // Finite values get as many digits as reading back needs, 16 of them for 1/3. Minus zero loses
  // its sign, and NaN and infinity, for which SVG has no number, become 0.
  const std::vector<std::pair<double, std::string>> cases = {
      {52, "52"},
      {195.5, "195.5"},
      {-3.25, "-3.25"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(svgNumber(value), text);
  }
}

TEST(Svg, DocumentIsWellFormedAndClosesWhatIsOpen) {
  SvgWriter svg({-10, 0, 300.5, 200}, ".a>b{fill:red}");
  svg.begin("g", {{"class", "x \"y\""}});
  svg.rect({1, 2, 3, 4}, "box", {{"rx", "2"}});
  svg.withText("title", {}, "a < b & \"c\"");
  // Two groups are now open, and finish has to close both for the strict reader to accept the
  // document.
  svg.begin("g");
  const std::string doc = svg.finish();

  XmlReader reader(doc);
  const auto root = reader.read();
  ASSERT_TRUE(root) << reader.error() << "\n" << doc;
  EXPECT_EQ(root->tag, "svg");
  EXPECT_EQ(root->attribute("xmlns"), "http://www.w3.org/2000/svg");
  EXPECT_EQ(root->attribute("version"), "1.1");
  EXPECT_EQ(root->attribute("viewBox"), "-10 0 300.5 200");
  EXPECT_EQ(root->attribute("width"), "300.5");
  EXPECT_EQ(root->children.at(0).text, ".a>b{fill:red}");
  const XmlNode& group = root->children.at(1);
  EXPECT_EQ(group.attribute("class"), "x \"y\"");
  EXPECT_EQ(testing::rectOf(group.children.at(0)),
            (platform::Rect{1, 2, 3, 4}));
  EXPECT_EQ(testing::titleOf(group), "a < b & \"c\"");
  EXPECT_EQ(doc.find("href"), std::string::npos);
}

TEST(TextLayout, BreaksAtSpacesAndCutsWhatDoesNotFit) {
  struct Case {
    std::string text;
    double width;
    std::size_t maxLines;
    bool breakWords;
    std::vector<std::string> lines;
    bool cut;
  };
  // At size 10, "a" is 6.13 wide and a space 3.18.
  const std::vector<Case> cases = {
      {"aaa aaa aaa", 100, 3, true, {"aaa aaa aaa"}, false},
      {"aaa aaa aaa", 40, 3, true, {"aaa aaa", "aaa"}, false},
      {"aaa aaa aaa", 20, 3, true, {"aaa", "aaa", "aaa"}, false},
      {"aaa aaa aaa", 20, 2, true, {"aaa", "a\u2026"}, true},
      {"aaaaaaaa", 20, 3, true, {"aaa", "aaa", "aa"}, false},
      {"aaaaaaaa", 20, 3, false, {"a\u2026"}, true},
      {"aaaaaaaa", 2, 1, true, {"a\u2026"}, true},
  };
  // Two words are 6 x 6.13 + 3.18 = 39.96 wide and just fit in 40, while one is 18.39 and fills a
  // line of 20. Where even one letter is too wide, as at width 2, a letter and the ellipsis are
  // still given, so the line is not empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    const Lines lines =
        breakLines(c.text, c.width, 10, c.maxLines, c.breakWords);
    EXPECT_EQ(lines.lines, c.lines);
    EXPECT_EQ(lines.cut, c.cut);
  }
}

TEST(TextLayout, MeasuresDirectionAndWideCharacters) {
  // The first letter with a direction decides; digits before it have none, and an empty text
  // counts as left to right.
  EXPECT_FALSE(isRightToLeft("Hello"));
  EXPECT_FALSE(isRightToLeft("123 Hello שלום"));
  EXPECT_TRUE(isRightToLeft("123 שלום Hello"));
  EXPECT_TRUE(isRightToLeft("مرحبا"));
  EXPECT_FALSE(isRightToLeft(""));

  // A combining accent takes no room; a wide character a whole em.
  EXPECT_DOUBLE_EQ(textWidth("e\u0301", 10), textWidth("e", 10));
  EXPECT_DOUBLE_EQ(textWidth("\u65E5", 10), 10);
  EXPECT_GT(textWidth("\U0001F389", 10), 10);

  // Runs of spaces, tabs and line breaks shrink to one space, the ends are trimmed, and neither
  // the control character nor U+2028 is left.
  EXPECT_EQ(singleLine("  a\n\tb\x01  c \u2028"), "a b c");
}

TEST(TextLayout, ShrinksBeforeBreakingWords) {
  // Returns the number of tspan elements written, one to a line of text, or 0 if the document
  // cannot be parsed.
  const auto linesIn = [](double width, const std::string& text) {
    SvgWriter svg({0, 0, 100, 100}, "");
    TextStyle style;
    style.fontSize = 14;
    style.minFontSize = 9;
    writeText(svg, {0, 0, width, 44}, text, style);
    const std::string doc = svg.finish();
    XmlReader reader(doc);
    const auto root = reader.read();
    EXPECT_TRUE(root) << reader.error();
    return root ? testing::all(
                      *root, [](const XmlNode& n) { return n.tag == "tspan"; })
                      .size()
                : 0;
  };
  // "Previous" is about 60 wide at 14 and 38 at 9.
  EXPECT_EQ(linesIn(100, "Previous"), 1u);
  EXPECT_EQ(linesIn(50, "Previous"), 1u);
  // At 30 even the smallest size, 38 wide, does not fit, so the word is broken in two; at 50
  // shrinking below 14 was enough.
  EXPECT_EQ(linesIn(30, "Previous"), 2u);
}

}  // namespace
}  // namespace pelmot::picture
