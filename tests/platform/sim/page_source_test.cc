// The reader of the XML page-source form.

#include "platform/sim/page_source.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

TEST(PageSource, ReadsElementsAndDecodesAttributeValues) {
  const auto source = readPageSource(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE capture SYSTEM \"capture.dtd\">\n"
      "<!-- <fake/> -->\n"
      "<app name=\"A &amp; B\" label='it&apos;s' x = \"1\">\n"
      "  text &amp; more <![CDATA[<not-an-element/>]]>\n"
      "  <child value=\"two&#10;lines&#x9;tab\" raw=\"a\nb\r\nc\tz\"/>\n"
      "  <child label=\"Q&A &nbsp; &#0; &#xD800; &#x1F600; &lt;b&gt;/>\""
      " label=\"second\"></child>\n"
      "</app>\n"
      "<!-- after -->\n");
  ASSERT_OK(source);
  const SourceElement* top = &source->top;
  EXPECT_EQ(top->name, "app");
  EXPECT_EQ(top->line, 4u);
  EXPECT_EQ(*top->attribute("name"), "A & B");
  EXPECT_EQ(*top->attribute("label"), "it's");
  EXPECT_EQ(*top->attribute("x"), "1");
  EXPECT_EQ(top->attribute("y"), nullptr);
  ASSERT_EQ(top->children.size(), 2u);
  const SourceElement& first = top->children[0];
  EXPECT_EQ(first.line, 6u);
  // References stand for what they name; white space written as such in a
  // value is a space.
  EXPECT_EQ(*first.attribute("value"), "two\nlines\ttab");
  EXPECT_EQ(*first.attribute("raw"), "a b c z");
  // A stray "&" stands for itself; references to what XML does not allow
  // become U+FFFD; the first of a repeated attribute counts.
  const SourceElement& second = top->children[1];
  EXPECT_EQ(*second.attribute("label"),
            "Q&A &nbsp; \uFFFD \uFFFD \U0001F600 <b>/>");
  EXPECT_TRUE(second.children.empty());
  // Each is said once, where it first occurs (the line breaks inside
  // "raw" count).
  EXPECT_EQ(source->warnings,
            (std::vector<std::string>{
                "line 9: the entity &nbsp; is none XML defines; kept as "
                "written",
                "line 9: the attribute \"label\" is given twice in <child>; "
                "its first value kept"}));
}

TEST(PageSource, WhatIsReadOtherThanAsWrittenIsOneLineEach) {
  const auto source = readPageSource(
      "<app a=\"&bogus; &amp; &#xZZ; & &;\">\n"
      "  <b x=\"1\" x=\"2\" label=\"&nope;&bogus;\"/>\n"
      "  <c y=\"1\" y=\"2\" y=\"3\" z=\"&a-b.c;\"/>\n"
      "</app>");
  ASSERT_OK(source);
  EXPECT_EQ(*source->top.attribute("a"), "&bogus; & &#xZZ; & &;");
  EXPECT_EQ(*source->top.children[0].attribute("label"), "&nope;&bogus;");
  // A stray "&" or a reference that is not well formed says nothing: it
  // names no entity.
  EXPECT_EQ(source->warnings,
            (std::vector<std::string>{
                "line 1: the entity &bogus; is none XML defines; kept as "
                "written (and 3 more such references)",
                "line 2: the attribute \"x\" is given twice in <b>; its first "
                "value kept (and 2 more such attributes)"}));
  EXPECT_TRUE(readPageSource("<a b=\"&lt;&#65;\"/>")->warnings.empty());
}

TEST(PageSource, RefusesWhatLeavesTheTreeInDoubt) {
  struct Case {
    std::string xml;
    std::string message;
  };
  const std::string deep = [] {
    std::string xml;
    for (int i = 0; i < 300; ++i) xml += "<a>";
    for (int i = 0; i < 300; ++i) xml += "</a>";
    return xml;
  }();
  const std::vector<Case> cases = {
      {"", "no element"},
      {"  \n<!-- only a comment -->\n", "no element"},
      {R"({"apps": []})", "line 1: text outside the top element"},
      {"<a>\n<b>\n</a>", "line 3: <b> of line 2 is closed by </a>"},
      {"<a>\n  <b/>\n", "the text ends inside <a> of line 1"},
      {"<a/>\n<b/>", "line 2: a second top element"},
      {"<a/>trailing", "line 1: text outside the top element"},
      {"</a>", "line 1: </a> closes no element"},
      {"<a x=1/>", "line 1: a malformed attribute in <a>"},
      {"<a x=\"1/>", "line 1: a malformed attribute in <a>"},
      {"<a\n x=\"1\"", "line 1: <a> is cut off"},
      {"<a><1/></a>", "line 1: a \"<\" that starts no tag"},
      {"<a></a >x", "line 1: text outside the top element"},
      {"<a></ a>", "line 1: a malformed end tag"},
      {"<!-- open <a/>", "line 1: an unterminated comment"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
       "line 1: a document type with declarations"},
      {"<!ELEMENT a ANY><a/>", "line 1: markup of an unknown kind"},
      {"\xFF\xFE<\0a\0/\0>\0", "UTF-16 text; the page source is read as UTF-8"},
      {deep, "line 1: elements nest deeper than 256 levels"},
      {testing::repeated("<a>", kMaxPageSourceDepth + 1) +
           testing::repeated("</a>", kMaxPageSourceDepth + 1),
       "line 1: elements nest deeper than 256 levels"},
      {"<a>\n<b/>\n<c>\n</a>", "line 4: <c> of line 3 is closed by </a>"},
      {"<!DOCTYPE a", "line 1: an unterminated document type"},
      {"<a/><!DOCTYPE a>", "line 1: a document type after the top element"},
      {"<a><![CDATA[x</a>", "line 1: an unterminated CDATA section"},
      {"<![CDATA[x]]><a/>", "line 1: CDATA outside the top element"},
      {"<a><? pi ?></a>", "line 1: a malformed processing instruction"},
      {"<a/><?pi", "line 1: an unterminated processing instruction"},
      {"\n\nx<a/>", "line 3: text outside the top element"},
      {"<a>\n<b label=\"x<y\"/></a>", "line 2: a malformed attribute in <b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml.substr(0, 40));
    const auto source = readPageSource(c.xml);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().message, c.message);
  }
}

// Entities are never expanded and nothing outside the document is loaded:
// a document type that declares entities is refused as it starts, before
// any declaration is read (so that nesting them, as an entity bomb does,
// costs nothing), and a reference to an entity the document type could
// only name from outside stays as written.
TEST(PageSource, ExpandsNoEntityAndLoadsNothing) {
  std::string bomb = "<!DOCTYPE app [\n<!ENTITY e0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<app label=\"&e9;\"><b>&e9;</b></app>";
  const auto refused = readPageSource(bomb);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "line 1: a document type with declarations");

  const auto source = readPageSource(
      "<!DOCTYPE app SYSTEM \"file:///etc/passwd\">\n"
      "<app label=\"&outside;\">&outside;<b/></app>");
  ASSERT_OK(source);
  EXPECT_EQ(*source->top.attribute("label"), "&outside;");
  EXPECT_EQ(source->warnings,
            (std::vector<std::string>{
                "line 2: the entity &outside; is none XML defines; kept as "
                "written"}));
}

// Bytes that are not UTF-8 and characters XML does not allow, written as
// such, read as U+FFFD, as references to them do; line breaks stay where
// they were.
TEST(PageSource, ReadsWhatIsNotUtf8AsReplacementCharacters) {
  using namespace std::string_literals;
  const auto source = readPageSource(
      "<app label=\"a\x01"
      "b\xFF\n\xEF\xBF\xBE"
      "c\" x=\"\xC3\xA9\">\n"
      "<b label=\"\0\"/>\n<c/></app>"s);
  ASSERT_OK(source);
  EXPECT_EQ(*source->top.attribute("label"), "a\uFFFDb\uFFFD \uFFFDc");
  EXPECT_EQ(*source->top.attribute("x"), "\u00E9");
  ASSERT_EQ(source->top.children.size(), 2u);
  EXPECT_EQ(*source->top.children[0].attribute("label"), "\uFFFD");
  EXPECT_EQ(source->top.children[1].line, 4u);
}

// The characters XML allows, up to each end of their ranges, are read as
// themselves, written as such or as references (decimal or hexadecimal,
// with digits of either case); those just past the ends become U+FFFD.
TEST(PageSource, KeepsEveryCharacterXmlAllowsToTheEndsOfItsRanges) {
  struct Case {
    char32_t code;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {0x1F, false},   {0x20, true},    {0x2F, true},     {0xFF, true},
      {0xD7FF, true},  {0xE000, true},  {0xFFFD, true},   {0xFFFE, false},
      {0xFFFF, false}, {0x10000, true}, {0x10FFFF, true},
  };
  for (const Case& c : cases) {
    std::string hex(8, '\0');
    hex.resize(static_cast<std::size_t>(std::snprintf(
        hex.data(), hex.size(), "%x", static_cast<unsigned>(c.code))));
    std::string upper = hex;
    for (char& digit : upper) digit = static_cast<char>(std::toupper(digit));
    std::string raw;
    appendUtf8(raw, c.code);
    std::string expected;
    appendUtf8(expected, c.allowed ? c.code : kReplacementCharacter);
    for (const std::string& written :
         {raw, "&#x" + hex + ";", "&#x" + upper + ";",
          "&#" + std::to_string(c.code) + ";"}) {
      SCOPED_TRACE("U+" + upper + " as " + written);
      const auto source = readPageSource("<app label=\"" + written + "\">" +
                                         written + "</app>");
      ASSERT_OK(source);
      EXPECT_EQ(*source->top.attribute("label"), expected);
      EXPECT_TRUE(source->warnings.empty());
    }
  }
}

// After an attribute given twice the reader goes on from that tag: the
// elements still open hold what follows, and lines are counted on.
TEST(PageSource, ReadsOnWholeAfterARepeatedAttribute) {
  const auto source = readPageSource(
      "<app>\n"
      "  <w><b x=\"1\" x=\"two\nlines\" y=\"3\"><c/></b></w>\n"
      "  <d z=\"1\" z=\"2\"/>\n"
      "  <e/>\n"
      "</app>");
  ASSERT_OK(source);
  const SourceElement& app = source->top;
  ASSERT_EQ(app.children.size(), 3u);
  const SourceElement& b = app.children[0].children.at(0);
  EXPECT_EQ(b.attributes, (std::vector<std::pair<std::string, std::string>>{
                              {"x", "1"}, {"y", "3"}}));
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.children[0].name, "c");
  EXPECT_EQ(b.children[0].line, 3u);
  EXPECT_EQ(app.children[1].name, "d");
  EXPECT_EQ(app.children[1].line, 4u);
  EXPECT_EQ(app.children[2].name, "e");
  EXPECT_EQ(app.children[2].line, 5u);
  EXPECT_EQ(source->warnings,
            (std::vector<std::string>{
                "line 2: the attribute \"x\" is given twice in <b>; its "
                "first value kept (and 1 more such attributes)"}));
  // What follows must still close what was open before.
  const auto cut = readPageSource("<app><b x=\"1\" x=\"2\"/>\n<c>");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, "the text ends inside <c> of line 2");
}

TEST(PageSource, NestsAsDeepAsTheLimit) {
  std::string xml;
  for (std::size_t i = 0; i < kMaxPageSourceDepth; ++i) xml += "<a>";
  for (std::size_t i = 0; i < kMaxPageSourceDepth; ++i) xml += "</a>";
  const auto source = readPageSource(xml);
  ASSERT_OK(source);
  std::size_t depth = 1;
  for (const SourceElement* e = &source->top; !e->children.empty();
       e = &e->children[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, kMaxPageSourceDepth);
}

// Many attributes on one element: a repeat is found wherever it lies, the
// first of each name kept, and the next element starts with no names of
// the last. The element of a capture that lists 200,000 of them reads in
// linear time (bench/import_bench: the import takes well under a second).
TEST(PageSource, FindsRepeatsAmongManyAttributesOfOneElement) {
  constexpr std::size_t kMany = 200000;
  std::string xml = "<app>\n<many";
  for (std::size_t i = 0; i < kMany; ++i) {
    xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  // Repeats of the first name, of one among the first few, and of the last.
  xml += " a0=\"x\" a3=\"x\" a" + std::to_string(kMany - 1) + "=\"x\"/>\n";
  // The next element starts with no names of its own.
  xml += "<few a0=\"0\" a1=\"1\"/>\n</app>";
  const auto source = readPageSource(xml);
  ASSERT_OK(source);
  ASSERT_EQ(source->top.children.size(), 2u);
  const SourceElement& many = source->top.children[0];
  ASSERT_EQ(many.attributes.size(), kMany);
  EXPECT_EQ(*many.attribute("a0"), "0");
  EXPECT_EQ(*many.attribute("a3"), "3");
  EXPECT_EQ(*many.attribute("a" + std::to_string(kMany - 1)),
            std::to_string(kMany - 1));
  EXPECT_EQ(source->top.children[1].attributes.size(), 2u);
  EXPECT_EQ(source->warnings,
            (std::vector<std::string>{
                "line 2: the attribute \"a0\" is given twice in <many>; its "
                "first value kept (and 2 more such attributes)"}));
}

// A document larger than the cap is refused whole, in one line, before
// anything of it is read; one of exactly the cap is read.
TEST(PageSource, RefusesADocumentLargerThanTheCap) {
  const std::string element = "<app label=\"";
  const std::string end = "\"/>";
  std::string xml = element;
  xml.append(kMaxPageSourceBytes - element.size() - end.size(), 'x');
  xml += end;
  ASSERT_EQ(xml.size(), kMaxPageSourceBytes);
  {
    const auto source = readPageSource(xml);
    ASSERT_OK(source);
    EXPECT_EQ(source->top.attribute("label")->size(),
              kMaxPageSourceBytes - element.size() - end.size());
  }
  xml += "\n";
  const auto source = readPageSource(xml);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().message,
            "larger than 32 MiB, the most a page source may hold");
}

}  // namespace
}  // namespace pelmot::platform::sim
