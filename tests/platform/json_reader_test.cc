/*
 * Checks the JSON reader. JsonAt steps through a parsed document and remembers the path to each
 * value, so a failed check can name the place, what was expected and what was found. Failures
 * leave the read as exceptions, and readJson turns them into an error behind the caller's prefix,
 * which is why a read can be one plain chain of calls. Further tests cover the lookup of members,
 * the shortened form of values, repeated keys and exceptions from elsewhere.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;

// What a read of `document` by `read` gives: its value's dump, or the error.
std::string outcome(const std::string& document,
                    const std::function<json(const JsonAt&)>& read) {
  // Parsed outside readJson, so a malformed document in the table would throw out of the test and
  // not become an outcome.
  const json value = json::parse(document);
  Result<json> got = readJson("doc: ", [&] { return read(JsonAt(value)); });
  // Values and errors share one string, so a case can expect either. A text dumps with its quotes,
  // while an error starts with "doc: ".
  return got.ok() ? got->dump() : got.error().message;
}

TEST(JsonReader, ChecksSayWhereWhatWasExpectedAndWhatWasFound) {
  struct Case {
    std::string document;
    std::function<json(const JsonAt&)> read;
    std::string outcome;
  };
  // The complaint for an absent key is put together by the caller. At the root there is no path to
  // show, so it follows the prefix directly.
  const auto member = [](const JsonAt& at, const char* key) {
    return at.required(key, std::string("needs \"") + key + "\"");
  };
  // The integer cases turn on the value and not on how it is written: 3.0 reads as 3, while 2.5 is
  // refused. 18446744073709551615, the largest unsigned 64-bit number, is refused and shown as
  // itself; it must not wrap round to a negative number on the way.
  const std::vector<Case> cases = {
      {R"({"a": {"b": [1, "x"]}})",
       [&](const JsonAt& at) {
         return json(member(member(at, "a"), "b").items("a list")[1].text());
       },
       "\"x\""},
      {R"({"a": {"b": [1, "x"]}})",
       [&](const JsonAt& at) {
         // Each item carries its index in its path, so the failure at index 0 is reported at
         // /a/b/0.
         return json(member(member(at, "a"), "b").items("a list")[0].text());
       },
       "doc: /a/b/0: expected a string, got 1"},
      {R"({"a": 1})",
       [&](const JsonAt& at) { return json(member(at, "b").flag()); },
       "doc: needs \"b\""},
      {R"({"a": {}})",
       [&](const JsonAt& at) { return json(member(at, "a").text()); },
       "doc: /a: expected a string, got an object"},
      {R"({"a": [1, 2, 3]})",
       [&](const JsonAt& at) { return json(member(at, "a").flag()); },
       "doc: /a: expected true or false, got a list of 3 items"},
      {R"({"a/b": {"c~d": null}})",
       [&](const JsonAt& at) {
         // Paths follow JSON Pointer: a slash within a key becomes ~1 and a tilde ~0, so the key
         // "a/b" cannot be taken for two steps.
         return json(member(member(at, "a/b"), "c~d").number());
       },
       "doc: /a~1b/c~0d: expected a number, got null"},
      {R"({"n": 3.0})",
       [&](const JsonAt& at) { return json(member(at, "n").integer(0, 4)); },
       "3"},
      {R"({"n": 5})",
       [&](const JsonAt& at) { return json(member(at, "n").integer(0, 4)); },
       "doc: /n: expected an integer from 0 to 4, got 5"},
      {R"({"n": 18446744073709551615})",
       [&](const JsonAt& at) { return json(member(at, "n").integer(0, 4)); },
       "doc: /n: expected an integer from 0 to 4, got 18446744073709551615"},
      {R"({"n": 2.5})",
       [&](const JsonAt& at) { return json(member(at, "n").integer(0, 4)); },
       "doc: /n: expected an integer from 0 to 4, got 2.5"},
      {R"({"f": [1, 2, 3, 4]})",
       [&](const JsonAt& at) {
         const Rect r = member(at, "f").frame();
         // The members of Rect are floating point, so the whole numbers read come back as 1.0 and
         // so on in the dump.
         return json({r.x, r.y, r.width, r.height});
       },
       "[1.0,2.0,3.0,4.0]"},
      {R"({"f": [1, 2, -3, 4]})",
       [&](const JsonAt& at) { return json(member(at, "f").frame().x); },
       "doc: /f: expected [x, y, width, height] with width and height not "
       "negative, got a list of 4 items"},
      {R"({"f": [1, 2, "3", 4]})",
       [&](const JsonAt& at) { return json(member(at, "f").frame().x); },
       "doc: /f: expected [x, y, width, height] with width and height not "
       "negative, got a list of 4 items"},
      {R"({"a": 1, "b": 2, "c": 3})",
       [&](const JsonAt& at) {
         // The path in the message leads to the extra key itself, not to the object that holds it.
         at.object().onlyKeys({"a", "c"});
         return json(true);
       },
       "doc: /b: unknown key \"b\""},
      {R"([1])",
       [&](const JsonAt& at) {
         // Called just for its check, which throws on a list before the return is reached.
         at.object();
         return json(true);
       },
       "doc: expected an object, got a list of 1 items"},
      {R"({"s": "x"})",
       [&](const JsonAt& at) {
         // error throws by itself, with the given words after the path; the return only satisfies
         // the lambda's type.
         member(at, "s").error("not wanted here");
         return json(true);
       },
       "doc: /s: not wanted here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(outcome(c.document, c.read), c.outcome);
  }
}

TEST(JsonReader, FindsMembersAndListsThemInOrder) {
  const json value = json::parse(R"({"b": 1, "a": [true]})");
  // A reader may start with a path of its own, which then stands in front of the paths of what is
  // found below it.
  const JsonAt at(value, "/top");
  EXPECT_TRUE(at.has("a"));
  EXPECT_FALSE(at.has("c"));
  EXPECT_FALSE(at.find("c"));
  ASSERT_TRUE(at.find("a"));
  EXPECT_EQ(at.find("a")->path(), "/top/a");
  EXPECT_EQ(at.find("a")->items("a list")[0].path(), "/top/a/0");
  std::vector<std::string> paths;
  // Members come in key order and not in document order, since the library's default object is a
  // sorted map: "a" is first although "b" was written first.
  for (const auto& [key, member] : at.members()) paths.push_back(member.path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/top/a", "/top/b"}));
  // Not an object: nothing to find.
  const json list = json::array({1});
  EXPECT_FALSE(JsonAt(list).has("a"));
  EXPECT_TRUE(JsonAt(list).members().empty());
}

TEST(JsonReader, ShownValuesAreShortAndStayValidUtf8) {
  EXPECT_EQ(shownJson(json::parse(R"({"a": 1})")), "an object");
  EXPECT_EQ(shownJson(json::array({1, 2})), "a list of 2 items");
  EXPECT_EQ(shownJson(json("short")), "\"short\"");
  const std::string longText(100, 'x');
  // The quote mark and 56 letters make 57 bytes of the dump; the dots follow, and the closing
  // quote is lost with the rest.
  EXPECT_EQ(shownJson(json(longText)), "\"" + std::string(56, 'x') + "...");
  // A cut never splits a character: after the quote mark and "a", the
  // two-byte "é"s end at even bytes, so byte 57 is inside one.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\u00e9";
  const std::string shown = shownJson(json("a" + accents));
  EXPECT_TRUE(isValidUtf8(shown)) << shown;
  // The quote mark and "a" take 2 bytes and 27 accents take 54, which makes 56. A 57th byte would
  // be half of the next accent, so the cut falls one byte short.
  EXPECT_EQ(shown, "\"a" + accents.substr(0, 54) + "...");
}

TEST(JsonReader, ParsingRefusesAKeyGivenTwiceAtItsPath) {
  // The same key in a sibling or nested object is no repeat. In the /2/k case the inner "k"
  // belongs to "j", and the outer object must still remember its own first "k" once "j" has
  // closed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a": [1, {"b": 2}]})", "{\"a\":[1,{\"b\":2}]}"},
      {R"({"a": 1, "a": 1})", "doc: /a: given twice"},
      {R"([[0], {"x": {}}, {"k": 1, "j": {"k": 2}, "k": 3}])",
       "doc: /2/k: given twice"},
      {R"({"a": [{"b": 1}, {"b": 1, "c": 1, "c": 2}]})",
       "doc: /a/1/c: given twice"},
      // Of two keys repeated, the first repeat is named.
      {R"({"b": 1, "b": 2, "a": 1, "a": 2})", "doc: /b: given twice"},
      {R"({"x": {"k": 1, "k": 2}, "y": [{"j": 1, "j": 2}]})",
       "doc: /x/k: given twice"},
      {R"({"a": )", "doc: not valid JSON: "},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // The capture introduces `text` anew because a C++17 lambda cannot capture a structured
    // binding by its name.
    Result<json> got =
        readJson("doc: ", [&text = text] { return parseJson(text); });
    const std::string outcome = got.ok() ? got->dump() : got.error().message;
    // Only the start is compared, as the parser's own wording follows "not valid JSON: ".
    EXPECT_EQ(outcome.substr(0, message.size()), message);
  }
  // The parser's own message quotes what it read, which need not be UTF-8.
  Result<json> bad = readJson("", [] { return parseJson("[\"\xff"); });
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(isValidUtf8(bad.error().message)) << bad.error().message;
}

TEST(JsonReader, OtherExceptionsBecomeErrorsToo) {
  // This exception knows nothing of paths, so its text follows the prefix directly.
  Result<int> got = readJson(
      "doc: ", []() -> int { throw std::runtime_error("out of room"); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "doc: out of room");
}

}  // namespace
}  // namespace pelmot::platform
