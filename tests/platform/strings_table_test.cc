// The reader of the text form of string tables.

#include "platform/strings_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;
using pelmot::testing::repeated;

// Both sides are compared as parsed JSON values, so the spacing and key order of the expected text
// do not matter.
TEST(ParseStringsTable, ReadsTheTextForm) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // JSON
  };
  // Raw literals hand their backslashes to the parser untouched. The pair \UD83D\UDC4D is 0x10000
  // + (0x3D << 10) + 0x4D, which is U+1F44D, and \1012 is octal 101, the letter A, followed by a
  // plain 2. Binary data has no JSON form here and comes out as null. The UTF-16 inputs contain
  // NUL bytes, so they need explicit lengths, and some literals are split because a following a or
  // e would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"quoted", R"("Not Now" = "Nicht jetzt";)",
       R"({"Not Now":"Nicht jetzt"})"},
      {"empty", "", "{}"},
      {"only comments", "/* nothing */ // here\n", "{}"},
      {"comments everywhere", "/* a */\"a\"/* b */=// c\n\"1\"/**/;// end",
       R"({"a":"1"})"},
      {"unquoted words", "Cancel = Abbrechen;\nkey.with-odd_chars$/:+ = 12;",
       R"({"Cancel":"Abbrechen","key.with-odd_chars$/:+":"12"})"},
      {"single quotes", R"('it\'s' = 'x "y"';)", R"({"it's":"x \"y\""})"},
      {"escapes", R"("k" = "q\" b\\ n\n t\t r\r";)",
       R"({"k":"q\" b\\ n\n t\t r\r"})"},
      {"unicode escapes", R"("k" = "\U00e9\u20AC\U41";)", R"({"k":"é€A"})"},
      {"surrogate pair escape", R"("k" = "\UD83D\UDC4D";)", R"({"k":"👍"})"},
      {"lone surrogate escape", R"("k" = "\UD83Dx";)", R"({"k":"�x"})"},
      {"octal escape", R"("k" = "\101\0";)", "{\"k\":\"A\\u0000\"}"},
      {"octal escape of three digits at most", R"("k" = "\1012";)",
       R"({"k":"A2"})"},
      {"other escape is the character", R"("k" = "\q\'";)", R"({"k":"q'"})"},
      {"key alone is its own value", R"("Not Now";)",
       R"({"Not Now":"Not Now"})"},
      {"last duplicate wins", R"(a = 1; a = 2;)", R"({"a":"2"})"},
      {"non-ASCII text",
       "\"Close\" = \"Schlie\xC3\x9F"
       "en\";",
       R"({"Close":"Schließen"})"},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "a = b;",
       R"({"a":"b"})"},
      {"UTF-16 LE",
       std::string("\xFF\xFE"
                   "a\0=\0b\0;\0",
                   10),
       R"({"a":"b"})"},
      {"UTF-16 BE with a pair",
       std::string("\xFE\xFF\0a\0=\0\"\xD8\x3D\xDC\x4D\0\"\0;", 16),
       R"({"a":"👍"})"},
      {"braced dictionary", "{ a = b; c = { d = e; }; }",
       R"({"a":"b","c":{"d":"e"}})"},
      {"arrays and data", "a = (1, (2), \"x\",); b = (); c = <0fA1 bc>;",
       R"({"a":["1",["2"],"x"],"b":[],"c":null})"},
      {"line separators are space",
       "a\xE2\x80\xA8=\xC2\xA0"
       "b;",
       R"({"a":"b"})"},
  };
  for (const Case& c : cases) {
    Result<json> table = parseStringsTable(c.bytes);
    // Ends the test on a failed parse, before the next line dereferences a result that holds no
    // table.
    ASSERT_OK(table) << c.name;
    EXPECT_EQ(*table, json::parse(c.expected)) << c.name;
  }
}

// The whole message is compared, so a change of wording in the parser has to be made here too.
TEST(ParseStringsTable, SaysWhatIsWrongAndWhere) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a = b", "expected \";\" after a value on line 1"},
      {"a = b;\n\"open = x;", "unterminated string on line 2"},
      {"a = b;\n\n/* open", "unterminated comment on line 3"},
      {"a b;", "expected \"=\" or \";\" after a key on line 1"},
      {"= b;", "unexpected character on line 1"},
      {"a = ;", "unexpected character on line 1"},
      {"a =", "unexpected end of text on line 1"},
      {"{ a = b; ", "unterminated dictionary on line 1"},
      {"{ a = b; } c", "unexpected text after the dictionary on line 1"},
      {"a = (1 2);", "expected \",\" or \")\" in an array on line 1"},
      {"a = <0g>;", "invalid character in data on line 1"},
      {"a = <0>;", "odd number of hex digits in data on line 1"},
      {"( a, b )", "unexpected character on line 1"},
      {repeated("a = {", 200), "nested too deeply on line 1"},
      {"a = " + std::string(200, '(') + "x" + std::string(200, ')') + ";",
       "nested too deeply on line 1"},
      {"a = \"\xFF\";", "text that is neither UTF-8 nor UTF-16"},
      {std::string("\xFF\xFE"
                   "a\0=",
                   5),
       "malformed UTF-16 little-endian text"},
      {std::string("\xFE\xFF\xDC\x00", 4), "malformed UTF-16 big-endian text"},
  };
  for (const Case& c : cases) {
    Result<json> table = parseStringsTable(c.bytes);
    ASSERT_FALSE(table.ok()) << c.bytes;
    EXPECT_EQ(table.error().message, c.message) << c.bytes;
  }
}

}  // namespace
}  // namespace pelmot::platform
