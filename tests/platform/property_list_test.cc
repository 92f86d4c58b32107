// The property-list readers: the binary form, and the XML form with the
// markup check in front of libplist.

#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bundle.h"
#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;
using pelmot::testing::fileBytes;
using pelmot::testing::repeated;

const std::string kData = PELMOT_TEST_DATA;

// `value` in `size` bytes, big-endian.
std::string bigEndian(std::uint64_t value, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = size; i-- > 0; value >>= 8) {
    bytes[i] = static_cast<char>(value & 0xFF);
  }
  return bytes;
}

// A binary property list of `objects` (each as its bytes are written), the
// first the top; offsets are four bytes each, references one.
std::string binaryList(const std::vector<std::string>& objects) {
  std::string bytes = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    table += bigEndian(bytes.size(), 4);
    bytes += object;
  }
  const std::size_t tableStart = bytes.size();
  bytes += table;
  bytes += std::string(6, '\0') + '\x04' + '\x01';
  bytes +=
      bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(tableStart, 8);
  return bytes;
}

// An ASCII string object of `size` characters, its length written after
// its marker as an integer of four bytes.
std::string asciiObject(std::size_t size) {
  return "\x5F\x12" + bigEndian(size, 4) + std::string(size, 'x');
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

// No entity is declared and nothing is loaded from outside: a document
// type that declares entities is refused before any declaration is read
// (so that nesting them, as an entity bomb does, costs nothing), and a
// reference to an entity that only a document type from outside could
// define is refused, as libplist could not read it either.
TEST(OutlineXmlPropertyList, ExpandsNoEntityAndLoadsNothing) {
  std::string bomb = "<!DOCTYPE plist [<!ENTITY e0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"" +
            repeated("&e" + std::to_string(i - 1) + ";", 10) + "\">";
  }
  bomb += "]><plist><string>&e9;</string></plist>";
  const std::string outside =
      "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\"><plist><string>"
      "&outside;</string></plist>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bomb, "a document type with an internal subset"},
      {outside, "an unknown reference"},
  };
  for (const auto& [xml, message] : cases) {
    Result<XmlOutline> outline = outlineXmlPropertyList(xml);
    ASSERT_FALSE(outline.ok()) << xml;
    EXPECT_EQ(outline.error().message, message);
    EXPECT_FALSE(parseXmlPropertyList(xml).ok());
  }
}

// Bytes that are not UTF-8, and characters XML does not allow, are no
// markup: a table that holds them is read, and its texts are UTF-8.
TEST(PropertyLists, ReadTextsThatAreNotUtf8) {
  const Result<json> table = parseXmlPropertyList(
      "<plist><dict><key>a\xFF</key><string>b\x01"
      "c</string></dict></plist>");
  ASSERT_OK(table);
  EXPECT_EQ(table->dump(), json({{"a\uFFFD",
                                  "b\x01"
                                  "c"}})
                               .dump());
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
  const std::string good = fileBytes(kData + "/types.bplist");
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

// Both forms read a list that expands to exactly the limit, and refuse one
// a byte past it.
TEST(PropertyLists, ReadAListThatExpandsToExactlyTheLimit) {
  // The top string costs a value and its bytes; the XML form's two
  // elements cost a value each and the text its bytes.
  const std::size_t binaryText =
      kMaxPropertyListExpansion - kPropertyListValueCost;
  const std::size_t xmlText =
      kMaxPropertyListExpansion - 2 * kPropertyListValueCost;
  for (std::size_t over : {0, 1}) {
    SCOPED_TRACE(over);
    const Result<json> binary =
        parseBinaryPropertyList(binaryList({asciiObject(binaryText + over)}));
    const Result<json> xml = parseXmlPropertyList(
        "<plist><string>" + std::string(xmlText + over, 'x') +
        "</string></plist>");
    for (const Result<json>* read : {&binary, &xml}) {
      if (over == 0) {
        ASSERT_OK(*read);
        EXPECT_TRUE((*read)->is_string());
      } else {
        ASSERT_FALSE(read->ok());
        EXPECT_EQ(read->error().message, "expands to more than 4 MiB");
      }
    }
  }
}

// A long length follows its marker as an integer of 1, 2, 4 or 8 bytes;
// any other marker there is a damaged length.
TEST(ParseBinaryPropertyList, ReadsLongLengthsOfTheFourIntegerSizes) {
  struct Case {
    std::string length;  // what follows the string's marker
    bool read;
  };
  const std::vector<Case> cases = {
      {"\x10" + bigEndian(3, 1), true},
      {"\x11" + bigEndian(3, 2), true},
      {"\x12" + bigEndian(3, 4), true},
      {"\x13" + bigEndian(3, 8), true},
      // Sixteen bytes, whose low eight would say 3.
      {"\x14" + bigEndian(0, 8) + bigEndian(3, 8), false},
      {"\x15" + bigEndian(3, 8), false},
      {"\x23" + bigEndian(3, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.length[0])));
    const Result<json> read =
        parseBinaryPropertyList(binaryList({"\x5F" + c.length + "abc"}));
    if (c.read) {
      ASSERT_OK(read);
      EXPECT_EQ(*read, "abc");
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, "a damaged length");
    }
  }
}

// Every offset of the table must point past the header and before the
// table: the header's bytes are no object, whichever of them it names.
TEST(ParseBinaryPropertyList, RefusesOffsetsIntoTheHeader) {
  const std::string good = binaryList({"\x09"});
  ASSERT_OK(parseBinaryPropertyList(good));
  const std::size_t entry = good.size() - 32 - 4;
  for (std::uint64_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::string bytes = good;
    bytes.replace(entry, 4, bigEndian(offset, 4));
    const Result<json> read = parseBinaryPropertyList(bytes);
    ASSERT_FALSE(read.ok()) << read->dump();
    EXPECT_EQ(read.error().message, "an object outside the file");
  }
}

// Both forms read containers nested as deep as the limit, and refuse one
// more level.
TEST(PropertyLists, ReadContainersNestedToTheLimit) {
  for (int levels : {kMaxPropertyListDepth, kMaxPropertyListDepth + 1}) {
    SCOPED_TRACE(levels);
    std::vector<std::string> objects;
    for (int i = 0; i < levels; ++i) {
      objects.push_back("\xA1" +
                        bigEndian(static_cast<std::uint64_t>(i + 1), 1));
    }
    objects.push_back("\x09");
    const Result<json> binary = parseBinaryPropertyList(binaryList(objects));
    const Result<json> xml = parseXmlPropertyList(
        "<plist>" + repeated("<array>", levels) + "<true/>" +
        repeated("</array>", levels) + "</plist>");
    for (const Result<json>* read : {&binary, &xml}) {
      if (levels <= kMaxPropertyListDepth) {
        ASSERT_OK(*read);
        const json* inner = &**read;
        for (int i = 0; i < levels; ++i) inner = &inner->at(0);
        EXPECT_EQ(*inner, true);
      } else {
        ASSERT_FALSE(read->ok());
        EXPECT_EQ(read->error().message, "nested too deeply");
      }
    }
  }
}

}  // namespace
}  // namespace pelmot::platform
