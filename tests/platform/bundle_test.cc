#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/property_list.h"
#include "platform/strings_table.h"
#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kData = PELMOT_TEST_DATA;
const std::string kFrameworks =
    std::string(PELMOT_SCENES_ROOT) + "/System/Library/PrivateFrameworks";

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A fresh directory per test, removed afterwards, so that tests can run in
// parallel.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "no temporary directory";
  }

  // Writes `bytes` at `relative` (creating folders) and gives its path.
  std::string write(const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(dir_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path.string();
  }

  pelmot::testing::TempDir temp_{"pelmot-bundle"};
  const std::string dir_ = temp_.path();
};

// ---- Reading dictionaries -------------------------------------------------

TEST(ReadDictionary, ReadsEveryTableOfTheSystemRoot) {
  struct Case {
    std::string file;
    std::string notNow;
    std::string close;
  };
  const std::vector<Case> cases = {
      {"AutoFillUI.framework/en.lproj/Localizable.strings",  // binary
       "Not Now", "Close"},
      {"AutoFillUI.framework/de.lproj/Localizable.strings",  // UTF-16 text
       "Nicht jetzt",
       "Schlie\xC3\x9F"
       "en"},
      {"PasswordManagerUI.framework/en.lproj/Localizable.strings",  // XML
       "Not Now", "Close"},
      {"PasswordManagerUI.framework/de.lproj/Localizable.strings",  // UTF-8
       "Nicht jetzt",
       "Schlie\xC3\x9F"
       "en"},
  };
  for (const Case& c : cases) {
    Result<json> table = readDictionary(kFrameworks + "/" + c.file);
    ASSERT_OK(table) << c.file;
    EXPECT_EQ(table->size(), 4u) << c.file;
    EXPECT_EQ(table->value("Not Now", ""), c.notNow) << c.file;
    EXPECT_EQ(table->value("Close", ""), c.close) << c.file;
  }
}

TEST(ReadDictionary, ConvertsValuesOfBinaryAndXmlPropertyLists) {
  const json expected = json::parse(R"({
    "text": "Schließen", "negative": -5, "large": 1099511627776,
    "real": 1.5, "yes": true, "no": false, "data": null, "date": null,
    "list": [1, "a", [], {}], "nested": {"Not Now": "Nicht jetzt"}})");
  for (const std::string file : {"types.bplist", "types.xml"}) {
    Result<json> table = readDictionary(kData + "/" + file);
    ASSERT_OK(table) << file;
    // Dumped: JSON's == holds -5 equal to the unsigned 2^64 - 5.
    EXPECT_EQ(table->dump(), expected.dump()) << file;
  }
}

TEST(ReadDictionary, ReadsBinaryListsThatLibraryReadersGetWrong) {
  // A key with a NUL inside, and integers at both ends of their range.
  Result<json> nul = readDictionary(kData + "/nul-key.bplist");
  ASSERT_OK(nul);
  EXPECT_EQ(*nul, json::object({{std::string("a\0b", 3), "x"}}));
  Result<json> large = readDictionary(kData + "/large.bplist");
  ASSERT_OK(large);
  EXPECT_EQ(large->at("max").dump(),
            std::to_string(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(large->at("min").dump(),
            std::to_string(std::numeric_limits<std::int64_t>::min()));
}

// Shared references that expand to 2^40 values, and nesting deep enough to
// overflow the stack of a recursive reader, are refused, and quickly.
TEST(PropertyLists, RefuseExpansionAndDeepNesting) {
  // 2^40 values; and 500 bytes that name one 256-byte string 216,000 times
  // (55 MB of text).
  for (const std::string file : {"shared.bplist", "fan-out.bplist"}) {
    Result<json> shared = readDictionary(kData + "/" + file);
    ASSERT_FALSE(shared.ok()) << file;
    EXPECT_NE(shared.error().message.find(
                  "cannot be read: expands to more than 4 MiB"),
              std::string::npos)
        << shared.error().message;
  }

  const int levels = 300000;
  const std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>" +
      repeated("<array>", levels) + repeated("</array>", levels) +
      "</dict></plist>";
  Result<json> deep = parseXmlPropertyList(xml);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "nested too deeply");

  // Self-closing elements, comments and CDATA do not count as nesting.
  const std::string flat =
      "<?xml version=\"1.0\"?><!-- <dict><dict> --><plist version=\"1.0\">"
      "<dict><key>a</key><array>" +
      repeated("<array/>", 500) +
      "</array><key>b</key><string><![CDATA[<dict><dict>]]></string>"
      "<key>c</key><true/></dict></plist>";
  Result<json> read = parseXmlPropertyList(flat);
  ASSERT_OK(read);
  EXPECT_EQ(read->at("a").size(), 500u);
  EXPECT_EQ(read->at("b"), "<dict><dict>");
  EXPECT_EQ(read->at("c"), true);

  const std::string nul =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a" +
      std::string(1, '\0') + "b</key><string>x</string></dict></plist>";
  EXPECT_FALSE(parseXmlPropertyList(nul).ok());
}

// Markup that hid nesting from an earlier, simpler check: a "/>" inside an
// attribute value, and "<!-->", which that check took for a whole comment
// while libplist reads on to the next "-->". At this size libplist's
// recursive free overflowed the stack.
using CraftedList = TempDir;

TEST_F(CraftedList, NestingHiddenInAttributesOrCommentsCannotBeRead) {
  using pelmot::testing::kStackBreakingLevels;
  struct Case {
    std::string file;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"attributes.strings",
       pelmot::testing::nestedBehindSlashAttributes(kStackBreakingLevels),
       "a malformed tag"},
      {"comment.strings",
       pelmot::testing::nestedAfterOpenComment(kStackBreakingLevels),
       "a malformed comment"},
      {"plain.strings",
       "<plist>" + repeated("<array a=\"1\">", kStackBreakingLevels) +
           repeated("</array>", kStackBreakingLevels) + "</plist>",
       "nested too deeply"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.file, c.bytes);
    Result<json> read = readDictionary(path);
    ASSERT_FALSE(read.ok()) << c.file;
    EXPECT_EQ(read.error().message,
              "the file \"" + path + "\" cannot be read: " + c.reason);
  }
}

TEST(OutlineXmlPropertyList, CountsWhatAnXmlReaderSees) {
  struct Case {
    std::string name;
    std::string xml;
    int depth;
    std::size_t elements;
    std::size_t textBytes;
  };
  const std::string doctype =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
      "\"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  const std::vector<Case> cases = {
      {"a plain table",
       doctype + "<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<string>b"
                 "</string>\n</dict>\n</plist>\n",
       3, 4, 9},
      {"self-closing elements do not nest",
       "<plist><array><true/><array/><dict /></array></plist>", 3, 5, 0},
      {"markup inside comments, CDATA and instructions is not markup",
       "<plist><!-- <a> > / ' \" --><string><![CDATA[<a><b>]]></string>"
       "<?pi />?></plist>",
       2, 2, 6},
      {"an empty comment and one opening with a dash",
       "<plist><!----><!---a--></plist>", 1, 1, 0},
      {"references count as their source",
       "<plist><string>&lt;&#x41;&#65;&amp;&quot;&apos;&gt;</string></plist>",
       2, 2, 36},
      {"quoted attributes and white space in tags",
       "<plist version='1.0' a = \"x\" ><array\n></array ></plist\t>", 2, 2, 0},
      {"a byte-order mark", "\xEF\xBB\xBF<plist/>", 1, 1, 0},
  };
  for (const Case& c : cases) {
    Result<XmlOutline> outline = outlineXmlPropertyList(c.xml);
    ASSERT_OK(outline) << c.name;
    EXPECT_EQ(outline->depth, c.depth) << c.name;
    EXPECT_EQ(outline->elements, c.elements) << c.name;
    EXPECT_EQ(outline->textBytes, c.textBytes) << c.name;
  }
}

TEST(OutlineXmlPropertyList, RefusesMarkupReadersDisagreeOn) {
  struct Case {
    std::string xml;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<plist><!--></plist>-->", "a malformed comment"},
      {"<plist><!---></plist>-->", "a malformed comment"},
      {"<plist><!-- a -- b --></plist>", "a malformed comment"},
      {"<plist><!-- a ---></plist>", "a malformed comment"},
      {"<plist><!-- open </plist>", "a malformed comment"},
      {"<plist><?pi <array> ?></plist>",
       "a \"<\" inside a processing instruction"},
      {"<plist><? pi ?></plist>", "a malformed processing instruction"},
      {"<plist><?pi </plist>", "an unterminated processing instruction"},
      {"<!DOCTYPE plist [<!ENTITY a \"b\">]><plist/>",
       "a document type with an internal subset"},
      {"<!DOCTYPE plist []><plist/>",
       "a document type with an internal subset"},
      {"<!DOCTYPE plist \"<\"><plist/>", "a \"<\" inside the document type"},
      {"<!DOCTYPE plist", "an unterminated document type"},
      {"<plist/><!DOCTYPE plist>", "a misplaced document type"},
      {"<plist><!ELEMENT a ANY></plist>", "markup of an unknown kind"},
      {"<plist><array a=\"/>\"></array></plist>", "a malformed tag"},
      {"<plist><array a=\"a/b\"></array></plist>", "a malformed tag"},
      {"<plist><array a='>'></array></plist>", "a malformed tag"},
      {"<plist><array a=\"&amp;\"></array></plist>", "a malformed tag"},
      {"<plist><array a=x></array></plist>", "a malformed tag"},
      {"<plist><array a=\"x\"b=\"y\"></array></plist>", "a malformed tag"},
      {"<plist><array/ ></plist>", "a malformed tag"},
      {"<plist>< array></array></plist>", "a malformed tag"},
      {"<plist><\xC3\xA4></\xC3\xA4></plist>", "a malformed tag"},
      {"<plist><array", "an unterminated tag"},
      {"<plist><array></dict></plist>", "an end tag that does not match"},
      {"<plist></plist></plist>", "an end tag that does not match"},
      {"<plist><array></plist>", "an end tag that does not match"},
      {"<plist><array>", "an element that is not closed"},
      {"<plist></ plist>", "a malformed end tag"},
      {"<plist/><plist/>", "a second top element"},
      {"x<plist/>", "text outside the top element"},
      {"<![CDATA[x]]><plist/>", "CDATA outside the top element"},
      {"<plist><string><![CDATA[x</string></plist>",
       "an unterminated CDATA section"},
      {"<plist><string>&foo;</string></plist>", "an unknown reference"},
      {"<plist><string>&#x;</string></plist>", "an unknown reference"},
      {"<plist><string>& </string></plist>", "a malformed reference"},
      {std::string("<plist><key>a\0b</key></plist>", 29), "a NUL byte"},
      {"", "no element"},
      {"<plist>" + repeated("<array>", 66) + repeated("</array>", 66) +
           "</plist>",
       "nested too deeply"},
      {"<plist>" + repeated("<array>", 65) + "<true/>" +
           repeated("</array>", 65) + "</plist>",
       "nested too deeply"},
  };
  for (const Case& c : cases) {
    Result<XmlOutline> outline = outlineXmlPropertyList(c.xml);
    ASSERT_FALSE(outline.ok()) << c.xml;
    EXPECT_EQ(outline.error().message, c.message) << c.xml;
  }
  // The deepest nesting the containers allow is read.
  const std::string deepest = "<plist>" + repeated("<array>", 64) + "<true/>" +
                              repeated("</array>", 64) + "</plist>";
  ASSERT_OK(outlineXmlPropertyList(deepest));
  EXPECT_OK(parseXmlPropertyList(deepest));
}

// Tables of a few thousand entries are read; what would expand past the
// limit is refused, text and elements alike.
TEST(PropertyLists, BoundWhatOneListExpandsTo) {
  std::string entries;
  for (int i = 0; i < 5000; ++i) {
    entries += "<key>key " + std::to_string(i) + "</key><string>" +
               std::string(100, 'v') + "</string>";
  }
  Result<json> table =
      parseXmlPropertyList("<plist><dict>" + entries + "</dict></plist>");
  ASSERT_OK(table);
  EXPECT_EQ(table->size(), 5000u);

  const std::string text = "<plist><string>" +
                           std::string(kMaxPropertyListExpansion, 'x') +
                           "</string></plist>";
  const std::string elements =
      "<plist><array>" +
      repeated("<true/>", static_cast<int>(kMaxPropertyListExpansion /
                                           kPropertyListValueCost)) +
      "</array></plist>";
  for (const std::string* xml : {&text, &elements}) {
    Result<json> read = parseXmlPropertyList(*xml);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "expands to more than 4 MiB");
  }
}

TEST(ParseBinaryPropertyList, RefusesDamagedStructure) {
  const std::string good = readBytes(kData + "/types.bplist");
  ASSERT_OK(parseBinaryPropertyList(good));
  const std::size_t trailer = good.size() - 32;
  // The fixture's offsets and references are one byte each, and so is the
  // table's start. The top is a dictionary; its first value (under "data")
  // may be any object, where a key would have to be a string.
  ASSERT_EQ(good[trailer + 6], 1);
  ASSERT_EQ(good[trailer + 7], 1);
  ASSERT_EQ(good.substr(trailer + 24, 7), std::string(7, '\0'));
  const std::size_t table = static_cast<unsigned char>(good[trailer + 31]);
  const std::size_t top = static_cast<unsigned char>(good[trailer + 23]);
  const std::size_t dict = static_cast<unsigned char>(good[table + top]);
  ASSERT_EQ(good[dict] & 0xF0, 0xD0);
  const std::size_t entries = good[dict] & 0x0F;
  const std::size_t data = static_cast<unsigned char>(good[dict + 1 + entries]);
  struct Case {
    std::string name;
    std::size_t at;
    char value;
  };
  const std::vector<Case> cases = {
      {"offset size 3", trailer + 6, 3},
      {"reference size 0", trailer + 7, 0},
      {"no objects", trailer + 15, 0},
      {"top object out of range", trailer + 23, 0x7F},
      {"offset table beyond the trailer", trailer + 30, 0x7F},
      {"offset table inside the header", trailer + 31, 2},
      {"unknown marker at the top", 8, 0x70},
      // The table's first byte, read as an object, would be false.
      {"an object at the offset table's start", table + data,
       static_cast<char>(table)},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes[c.at] = c.value;
    EXPECT_FALSE(parseBinaryPropertyList(bytes).ok()) << c.name;
  }
  // The last byte before the table is an object still: here, true.
  std::string last = good;
  last[table + data] = static_cast<char>(table - 1);
  Result<json> read = parseBinaryPropertyList(last);
  ASSERT_OK(read);
  EXPECT_EQ(read->at("data").dump(), "true");
}

TEST(ParseStringsTable, ReadsTheTextForm) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // JSON
  };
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
    ASSERT_OK(table) << c.name;
    EXPECT_EQ(*table, json::parse(c.expected)) << c.name;
  }
}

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

using ReadDictionaryFile = TempDir;

TEST_F(ReadDictionaryFile, FailsWithCannotBeReadForBadFiles) {
  const std::string binary = readBytes(
      kFrameworks + "/AutoFillUI.framework/en.lproj/Localizable.strings");
  const std::string xml =
      readBytes(kFrameworks +
                "/PasswordManagerUI.framework/en.lproj/Localizable.strings");
  ASSERT_FALSE(binary.empty());
  ASSERT_FALSE(xml.empty());
  struct Case {
    std::string name;
    std::string path;
  };
  std::string flipped = binary;
  flipped[flipped.size() - 9] ^= 0x7F;  // the top object's index
  const std::vector<Case> cases = {
      {"missing file", dir_ + "/missing.strings"},
      {"directory", dir_},
      {"binary header only", write("header.plist", "bplist00")},
      {"truncated binary",
       write("cut.plist", binary.substr(0, binary.size() / 2))},
      {"corrupt binary trailer", write("flipped.plist", flipped)},
      {"truncated XML", write("cut.xml", xml.substr(0, xml.size() - 20))},
      {"XML that is not a plist",
       write("page.xml", "<?xml version=\"1.0\"?><html/>")},
      {"binary array", kData + "/array.bplist"},
      {"XML array", kData + "/array.xml"},
      {"binary nested too deeply", kData + "/deep.bplist"},
      {"XML nested too deeply", kData + "/deep.xml"},
      {"text array", write("array.strings", "(\"Not Now\")")},
      {"arbitrary bytes",
       write("noise.bin", std::string("\x89PNG\r\n\x1a\n\0\0", 10))},
  };
  for (const Case& c : cases) {
    Result<json> table = readDictionary(c.path);
    ASSERT_FALSE(table.ok()) << c.name;
    EXPECT_NE(table.error().message.find("\"" + c.path + "\" cannot be read"),
              std::string::npos)
        << c.name << ": " << table.error().message;
  }
}

// Every prefix of every table is read without a fault (checked under the
// address sanitizer); cut binary and XML lists are always refused.
TEST_F(ReadDictionaryFile, SurvivesEveryTruncation) {
  for (const std::string file :
       {"AutoFillUI.framework/en.lproj/Localizable.strings",
        "AutoFillUI.framework/de.lproj/Localizable.strings",
        "PasswordManagerUI.framework/en.lproj/Localizable.strings",
        "PasswordManagerUI.framework/de.lproj/Localizable.strings",
        "AutoFillUI.framework/Info.plist"}) {
    const std::string bytes = readBytes(kFrameworks + "/" + file);
    const bool structured =
        bytes.starts_with("bplist") || bytes.starts_with("<?xml");
    // Only white space follows the end of an XML list.
    const std::size_t end = bytes.find_last_not_of(" \t\r\n") + 1;
    const std::string path = write("prefix.strings", "");
    for (std::size_t size = 1; size < bytes.size(); ++size) {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          << bytes.substr(0, size);
      Result<json> table = readDictionary(path);
      if (structured && size < end) {
        EXPECT_FALSE(table.ok()) << file << " cut at " << size;
      }
    }
  }
}

TEST(ReadDictionary, IsSafeFromSeveralThreads) {
  const std::vector<std::string> files = {
      kFrameworks + "/AutoFillUI.framework/en.lproj/Localizable.strings",
      kFrameworks + "/PasswordManagerUI.framework/en.lproj/Localizable.strings",
      kData + "/types.xml", kData + "/types.bplist"};
  std::vector<std::thread> threads;
  std::vector<int> failures(files.size(), 0);
  for (std::size_t t = 0; t < files.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!readDictionary(files[t]).ok()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(files.size(), 0));
}

// ---- Bundles --------------------------------------------------------------

TEST(Bundle, OpensTheFrameworksOfTheSystemRoot) {
  for (const std::string name : {"AutoFillUI", "PasswordManagerUI"}) {
    std::optional<Bundle> bundle =
        Bundle::open(kFrameworks + "/" + name + ".framework");
    ASSERT_TRUE(bundle.has_value()) << name;
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(bundle->developmentLocalization(), "en") << name;
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "de"),
              bundle->path() + "/de.lproj/Localizable.strings");
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "fr"),
              std::nullopt);
    EXPECT_EQ(bundle->pathForResource("Missing", "strings", "en"),
              std::nullopt);
  }
}

using BundleDir = TempDir;

TEST_F(BundleDir, ListsOnlyLprojFoldersAndReadsItsInfo) {
  write("B.framework/zh_Hant.lproj/Localizable.strings", "a = b;");
  write("B.framework/en.lproj/Localizable.strings", "a = b;");
  write("B.framework/Base.lproj/x", "");
  write("B.framework/notes.lproj", "a file, not a folder");
  write("B.framework/.lproj/x", "");
  write("B.framework/Resources/x", "");
  write("B.framework/Info.plist", "CFBundleDevelopmentRegion = zh_Hant;");
  std::optional<Bundle> bundle = Bundle::open(dir_ + "/B.framework");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->localizations(),
            (std::vector<std::string>{"Base", "en", "zh_Hant"}));
  EXPECT_EQ(bundle->developmentLocalization(), "zh_Hant");
  EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "zh_Hant"),
            dir_ + "/B.framework/zh_Hant.lproj/Localizable.strings");
  // A folder of that name is no resource.
  write("B.framework/en.lproj/Folder.strings/x", "");
  EXPECT_EQ(bundle->pathForResource("Folder", "strings", "en"), std::nullopt);
}

TEST_F(BundleDir, HasNoDevelopmentLocalizationWithoutAUsableInfo) {
  struct Case {
    std::string name;
    std::optional<std::string> info;
  };
  const std::vector<Case> cases = {
      {"no Info.plist", std::nullopt},
      {"no key", "CFBundleIdentifier = x;"},
      {"not a string", "CFBundleDevelopmentRegion = (en);"},
      {"empty", "CFBundleDevelopmentRegion = \"\";"},
      {"unreadable", "\"CFBundleDevelopmentRegion\" = "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "bundle" + std::to_string(i);
    fs::create_directories(dir_ + "/" + name);
    if (c.info) write(name + "/Info.plist", *c.info);
    std::optional<Bundle> bundle = Bundle::open(dir_ + "/" + name);
    ASSERT_TRUE(bundle.has_value()) << c.name;
    EXPECT_EQ(bundle->developmentLocalization(), std::nullopt) << c.name;
    EXPECT_TRUE(bundle->localizations().empty()) << c.name;
  }
  EXPECT_FALSE(Bundle::open(dir_ + "/missing").has_value());
  EXPECT_FALSE(Bundle::open(write("file", "x")).has_value());
  EXPECT_FALSE(Bundle::open("").has_value());
}

// ---- Choosing localizations -----------------------------------------------

TEST(PreferredLocalizations, ChoosesByTheFirstMatchingPreference) {
  struct Case {
    std::string name;
    std::vector<std::string> available;
    std::vector<std::string> preferences;
    std::optional<std::string> development;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> enDe = {"de", "en"};
  const std::vector<Case> cases = {
      {"exact", enDe, {"de"}, "en", {"de"}},
      {"region falls back to language", enDe, {"de-DE"}, "en", {"de"}},
      {"other region of English", enDe, {"en-GB"}, "en", {"en"}},
      {"first preference decides", enDe, {"fr", "de-AT", "en"}, "en", {"de"}},
      {"exact before region",
       {"en", "en-AU", "en-GB"},
       {"en-GB"},
       "en",
       {"en-GB", "en", "en-AU"}},
      {"language before other regions",
       {"de-CH", "de-AT", "de"},
       {"de-DE"},
       "en",
       {"de", "de-CH", "de-AT"}},
      {"regions of a bare language",
       {"pt-BR", "pt-PT", "en"},
       {"pt"},
       "en",
       {"pt-BR", "pt-PT"}},
      {"case and underscore do not matter",
       {"zh_Hant", "zh_Hans", "EN"},
       {"zh-hant-TW"},
       "en",
       {"zh_Hant", "zh_Hans"}},
      {"upper-case preference", enDe, {"DE_de"}, "en", {"de"}},
      {"Chinese region implies the script",
       {"zh_CN", "zh_TW", "zh_HK"},
       {"zh-Hant-HK"},
       "en",
       {"zh_HK", "zh_TW", "zh_CN"}},
      {"Chinese script matches region folders",
       {"zh_CN", "zh_TW"},
       {"zh-Hans"},
       "en",
       {"zh_CN", "zh_TW"}},
      {"Chinese region preference finds the script",
       {"zh-Hans", "zh-Hant"},
       {"zh-TW"},
       "en",
       {"zh-Hant", "zh-Hans"}},
      {"legacy folder names",
       {"English", "German"},
       {"de-DE"},
       "en",
       {"German"}},
      {"no match gives the development region",
       enDe,
       {"fr-FR", "ja"},
       "en",
       {"en"}},
      {"development region in another spelling",
       {"en_US", "de"},
       {"fr"},
       "en-us",
       {"en_US"}},
      {"no preferences", enDe, {}, "en", {"en"}},
      {"development region not available",
       enDe,
       {"fr"},
       "it",
       std::vector<std::string>{}},
      {"no development region",
       enDe,
       {"fr"},
       std::nullopt,
       std::vector<std::string>{}},
      {"nothing available", {}, {"en"}, "en", std::vector<std::string>{}},
      {"empty preference skipped", enDe, {"", "de"}, "en", {"de"}},
      {"language must match whole",
       {"e", "enx"},
       {"en"},
       std::nullopt,
       std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferredLocalizations(c.available, c.preferences, c.development),
              c.expected)
        << c.name;
  }
}

// The road the sheet commands take to the "Not Now" title, on our root.
TEST(SystemRoot, GivesTheNotNowTitleForTheDeviceLanguages) {
  struct Case {
    std::vector<std::string> languages;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{"de-DE", "en"}, "Nicht jetzt"},
      {{"en-GB"}, "Not Now"},
      {{"fr-FR"}, "Not Now"},
      {{"ja", "de-AT"}, "Nicht jetzt"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"AutoFillUI", "PasswordManagerUI"}) {
      std::optional<Bundle> bundle =
          Bundle::open(kFrameworks + "/" + name + ".framework");
      ASSERT_TRUE(bundle.has_value());
      const std::vector<std::string> picked =
          preferredLocalizations(bundle->localizations(), c.languages,
                                 bundle->developmentLocalization());
      ASSERT_FALSE(picked.empty()) << name;
      std::optional<std::string> table =
          bundle->pathForResource("Localizable", "strings", picked.front());
      ASSERT_TRUE(table.has_value()) << name;
      Result<json> strings = readDictionary(*table);
      ASSERT_OK(strings);
      EXPECT_EQ(strings->value("Not Now", ""), c.title)
          << name << " " << c.languages.front();
    }
  }
}

}  // namespace
}  // namespace pelmot::platform
